"""The settings of scenarios, runs and ensembles, each declared once: the declarations and their
checks (``declarations``), the scenario (``scenario``), the run, variation and ensemble options
(``options``), those of runs on forcing (``forcing``) and the limits a run is held to
(``limits``)."""
