"""A report people can open and share: one self-contained HTML page (``report.html``) per run or
ensemble output folder, with everything inline (data, script, styles), so it opens offline by
double-clicking.

    from kelvane_lab.report import write_report
    write_report("piraeus-run")    # -> piraeus-run/report.html

The command line: ``kelvane report DIR``, or ``--report`` on ``kelvane run`` and ``kelvane
ensemble``.
"""

from kelvane_lab.report.page import render_report, write_report
from kelvane_lab.report.payload import SIZE_BUDGET, ReportError, read_payload

__all__ = ["SIZE_BUDGET", "ReportError", "read_payload", "render_report", "write_report"]
