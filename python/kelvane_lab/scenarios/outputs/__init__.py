"""What runs and ensembles write: the CF table of every variable (``cf``), the run's record and
Dataset (``record``), the ensemble's Dataset (``ensemble_dataset``), the files of the command
(``writers``), the output folders they go into, one run at a time (``folders``), the GeoTIFF
and GeoJSON contours (``gis``), the PNGs and animations (``plotting``) and the CF trajectories
(``trajectories``)."""
