"""Releases read from geometry files, written here in the formats' own layouts: GeoJSON (in
longitude and latitude, and in EPSG:3857 through its crs member), a satellite slick as OGC GML 3
with its acquisition time, a shapefile in UTM and a KML line with its TimeStamp; each placed on
the map's cells after reprojection, at the time its properties give."""

import json

import numpy as np
import pyproj
import pytest
import shapely

from .release_support import (
    COL,
    ROW,
    cell_counts,
    feature,
    lonlat,
    present,
    rectangle,
    released,
    write_features,
)

pyogrio = pytest.importorskip("pyogrio")

# A slick over parts of 12 cells: its edges cut cells at a quarter and at two thirds.
SLICK = (ROW + 0.25, COL + 0.25, ROW + 3.66, COL + 3.66)


def projected(geometry, crs):
    """A GeoJSON geometry's coordinates taken from longitude and latitude to ``crs``."""
    to = pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    shape = shapely.geometry.shape(geometry)
    return shapely.geometry.mapping(
        shapely.transform(shape, lambda xy: np.column_stack(to.transform(xy[:, 0], xy[:, 1])))
    )


def test_a_polygon_in_epsg_3857_seeds_as_the_same_polygon_in_epsg_4326(still, tmp_path):
    polygon = rectangle(*SLICK)
    plain = write_features(tmp_path / "lonlat.geojson", feature(polygon))
    mercator = tmp_path / "mercator.geojson"
    mercator.write_text(
        json.dumps(
            {
                "type": "FeatureCollection",
                "crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}},
                "features": [feature(projected(polygon, "EPSG:3857"))],
            }
        )
    )
    one = released(still, release=[plain], release_count=600)
    other = released(still, release=[str(mercator)], release_count=600)
    counts = cell_counts(one, 0)
    assert len(counts) == 16
    assert counts == cell_counts(other, 0)
    # The cells wholly inside take the most: (3/4)^2 of a cell at a corner against a whole one.
    assert counts[(ROW + 1, COL + 1)] > counts[(ROW, COL)]
    np.testing.assert_array_equal(present(one, 0), present(other, 0))


GML = """<?xml version="1.0" encoding="UTF-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/"
    xmlns:gml="http://www.opengis.net/gml/3.2">
  <ogr:featureMember>
    <ogr:slick gml:id="slick.1">
      <ogr:geometryProperty>
        <gml:Polygon gml:id="slick.1.geom" srsName="urn:ogc:def:crs:EPSG::4326">
          <gml:exterior>
            <gml:LinearRing>
              <gml:posList srsDimension="2">{ring}</gml:posList>
            </gml:LinearRing>
          </gml:exterior>
        </gml:Polygon>
      </ogr:geometryProperty>
      <ogr:acquisitionTime>2026-03-01T03:30:00+02:00</ogr:acquisitionTime>
    </ogr:slick>
  </ogr:featureMember>
</ogr:FeatureCollection>
"""


def test_a_satellite_slick_in_gml_seeds_its_area_at_its_acquisition_time(still, tmp_path):
    polygon = rectangle(ROW, COL, ROW + 2, COL + 2)
    # EPSG:4326 in its URN form lists latitude first.
    ring = " ".join(f"{lat!r} {lon!r}" for lon, lat in polygon["coordinates"][0])
    path = tmp_path / "slick.gml"
    path.write_text(GML.format(ring=ring))
    ds = released(still, release=[str(path)], release_count=40)
    counts = [present(ds, k)[0].size for k in range(ds.sizes["step"])]
    # 03:30 at +02:00 is 01:30 UTC: the third half-hour snapshot.
    assert counts == [0, 0, 0, 40, 40, 40, 40, 40, 40]
    assert cell_counts(ds, 3) == {(ROW + i, COL + j): 10 for i in (0, 1) for j in (0, 1)}
    # Read without leaving a schema file (.gfs) beside it.
    assert [p.name for p in tmp_path.iterdir()] == ["slick.gml"]


def test_a_shapefile_in_utm_seeds_the_cells_of_its_polygon(still, tmp_path):
    polygon = rectangle(ROW, COL, ROW + 2, COL + 3)
    utm = shapely.geometry.shape(projected(polygon, "EPSG:32634"))
    path = tmp_path / "slick.shp"
    pyogrio.raw.write(
        str(path),
        np.array([shapely.to_wkb(utm)], dtype=object),
        [np.array([25], dtype=np.int64)],
        ["count"],
        driver="ESRI Shapefile",
        geometry_type="Polygon",
        crs="EPSG:32634",
    )
    ds = released(still, release=[str(path)])
    counts = cell_counts(ds, 0)
    # Straight edges in UTM bow a little in longitude and latitude: the six cells take most.
    inside = {(ROW + i, COL + j) for i in (0, 1) for j in (0, 1, 2)}
    assert sum(counts.values()) == 25
    assert sum(n for cell, n in counts.items() if cell in inside) >= 24


KML = """<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><name>boom</name>
<TimeStamp><when>2026-03-01T01:00:00Z</when></TimeStamp>
<LineString><coordinates>{points}</coordinates></LineString></Placemark></Document></kml>
"""


def test_a_kml_line_releases_along_itself_at_its_timestamp(still, tmp_path):
    ends = [lonlat(ROW + 0.5, COL), lonlat(ROW + 0.5, COL + 2)]
    path = tmp_path / "boom.kml"
    path.write_text(KML.format(points=" ".join(f"{lon!r},{lat!r}" for lon, lat in ends)))
    ds = released(still, release=[str(path)], release_count=8)
    assert present(ds, 1)[0].size == 0
    assert cell_counts(ds, 2) == {(ROW, COL): 4, (ROW, COL + 1): 4}


def test_each_feature_takes_its_own_times_and_size(still, tmp_path):
    path = write_features(
        tmp_path / "two.geojson",
        feature(rectangle(ROW, COL, ROW + 1, COL + 1), time="2026-03-01T00:30", count=6),
        feature(
            rectangle(ROW + 4, COL + 8, ROW + 5, COL + 9),
            start="2026-03-01T01:00",
            end="2026-03-01T02:00",
            rate=10,
        ),
    )
    ds = released(still, release=[path])
    assert cell_counts(ds, 0) == {}
    assert cell_counts(ds, 1) == {(ROW, COL): 6}
    # Ten over the hour from 01:00: five at 01:00 and five at 01:30.
    assert cell_counts(ds, 2) == {(ROW, COL): 6, (ROW + 4, COL + 8): 5}
    assert cell_counts(ds, 3) == {(ROW, COL): 6, (ROW + 4, COL + 8): 10}
    assert cell_counts(ds, 8) == cell_counts(ds, 3)
