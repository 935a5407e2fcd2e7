"""Releases of a run on forcing: where and when its particles enter the sea.

A release is a geometry in longitude and latitude (a point, a line or a polygon), a time or a
window of time, and how many particles it releases: a count in all, or a rate in particles per
hour over its window. ``geometry`` reads releases from the command line's ``LON,LAT`` and from
geometry files (GeoJSON, shapefile, KML, GML) in the CRS they state; ``placement`` puts each on
the map's water cells and ``plan`` turns them into the particles of a run, each with its start
position and the step it enters at.
"""

from kelvane_lab.scenarios.releases.geometry import TIME_PROPERTIES, Release, read_releases
from kelvane_lab.scenarios.releases.plan import ReleasePlan, plan_releases

__all__ = ["TIME_PROPERTIES", "Release", "ReleasePlan", "plan_releases", "read_releases"]
