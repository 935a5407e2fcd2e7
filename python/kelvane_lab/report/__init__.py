"""A report people can open and share: one self-contained HTML page (``report.html``) per run or
ensemble output folder, with everything inline (data, script, styles), so it opens offline by
double-clicking.

    from kelvane_lab.report import write_report
    write_report("piraeus-run")    # -> piraeus-run/report.html

The command line: ``kelvane report DIR``, or ``--report`` on ``kelvane run`` and ``kelvane
ensemble``.

A folder of unknown origin is safe to make a page from: its inputs are checked
(``kelvane_lab.report.inputs``), its text bounded (``kelvane_lab.report.text``) and the page
allows no script but its own (``kelvane_lab.report.page``); a damaged folder raises
ReportError, one line, and gets no page.
"""

from kelvane_lab.report.page import render_report, write_report
from kelvane_lab.report.payload import SIZE_BUDGET, ReportError, read_payload

__all__ = ["SIZE_BUDGET", "ReportError", "read_payload", "render_report", "write_report"]
