from kelvane_lab.cli import main

main()
