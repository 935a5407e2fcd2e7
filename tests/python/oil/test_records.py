"""Oil records: the bundled and generic records, a user's directory, finding an oil by id or
name and searching."""

import json

import pytest
from kelvane_lab.oil.errors import OilError
from kelvane_lab.oil.records import all_records, find_oil, load_record, search

BUNDLED = {
    "AD00010",
    "AD00020",
    "AD00025",
    "AD00084",
    "AD01500",
    "AD01987",
    "AD02032",
    "EC00540",
    "EC02234",
    "EC02713",
    "EX00026",
}
GENERIC = {
    "KV-GEN-LIGHT": "GENERIC LIGHT CRUDE",
    "KV-GEN-MEDIUM": "GENERIC MEDIUM CRUDE",
    "KV-GEN-HFO": "GENERIC HEAVY FUEL OIL",
    "KV-GEN-DIESEL": "GENERIC DIESEL",
}


def test_the_bundled_and_generic_records_load(monkeypatch):
    monkeypatch.delenv("KELVANE_OIL_RECORDS", raising=False)
    records = {r.oil_id: r for r in all_records()}
    assert set(records) == BUNDLED | set(GENERIC)
    for oil_id, name in GENERIC.items():
        assert (records[oil_id].name, records[oil_id].source) == (name, "generic")
    assert {records[i].source for i in BUNDLED} == {"bundled"}
    for record in records.values():
        assert record.oil.oil_id == record.oil_id  # the whole record parses


@pytest.mark.parametrize(
    ("text", "oil_id"),
    [
        ("AD00020", "AD00020"),
        ("ad00020", "AD00020"),
        ("ALASKA NORTH SLOPE", "AD00020"),
        ("alaska north slope", "AD00020"),
        ("Alaska North Slope [2015]", "EC02713"),
        ("generic heavy fuel oil", "KV-GEN-HFO"),
        ("KV-GEN-DIESEL", "KV-GEN-DIESEL"),
    ],
)
def test_an_oil_is_found_by_its_exact_id_or_name(text, oil_id, monkeypatch):
    monkeypatch.delenv("KELVANE_OIL_RECORDS", raising=False)
    assert find_oil(text).oil_id == oil_id


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (
            "ALASKA NORT SLOPE",
            "unknown oil 'ALASKA NORT SLOPE'; closest: ALASKA NORTH SLOPE (AD00020), "
            "Alaska North Slope [2015] (EC02713)",
        ),
        ("alaska", "unknown oil 'alaska'"),  # no substring matching
        ("qwertyuiop", "unknown oil 'qwertyuiop'; kelvane oils search TEXT lists the oils"),
        ("   ", "no oil given"),
        ("missing.json", "oil record file 'missing.json' does not exist"),
    ],
)
def test_an_unknown_oil_is_refused_with_the_closest_names(text, message, monkeypatch):
    monkeypatch.delenv("KELVANE_OIL_RECORDS", raising=False)
    with pytest.raises(OilError) as error:
        find_oil(text)
    assert str(error.value).startswith(message)
    assert "\n" not in str(error.value)


def test_a_name_of_several_records_is_refused_with_their_ids(write_record, tmp_path):
    write_record(oil_id="XX00001", name="Twin Crude")
    write_record(oil_id="XX00002", name="TWIN CRUDE")
    with pytest.raises(OilError, match=r"'twin crude' is ambiguous: records XX00001, XX00002"):
        find_oil("twin crude", records_dir=tmp_path / "oil")
    assert find_oil("XX00002", records_dir=tmp_path / "oil").name == "TWIN CRUDE"


def test_a_users_directory_adds_records_and_replaces_bundled_ids(
    write_record, tmp_path, monkeypatch
):
    write_record(oil_id="XX00001", name="My Crude", location="North Sea")
    write_record(oil_id="AD00020", name="ANS AGAIN")
    monkeypatch.setenv("KELVANE_OIL_RECORDS", str(tmp_path / "oil"))
    mine = find_oil("my crude")
    assert (mine.oil_id, mine.source) == ("XX00001", str(tmp_path / "oil/XX/XX00001.json"))
    assert find_oil("AD00020").name == "ANS AGAIN"
    monkeypatch.delenv("KELVANE_OIL_RECORDS")
    assert find_oil("AD00020").name == "ALASKA NORTH SLOPE"
    with pytest.raises(OilError, match="unknown oil"):
        find_oil("my crude")


def test_a_single_json_file_is_an_oil(write_record):
    path = write_record(oil_id="XX00009", name="File Oil")
    record = find_oil(str(path))
    assert (record.oil_id, record.source) == ("XX00009", str(path))


@pytest.mark.parametrize(
    ("content", "message"),
    [
        ("{not json", "not a JSON file"),
        ("[1, 2]", "not an ADIOS oil record"),
        ('{"metadata": {"name": "x"}}', "no oil_id or metadata"),
        ('{"oil_id": "XX1", "metadata": {"name": " "}}', "oil record XX1 has no name"),
    ],
)
def test_a_file_that_is_not_a_record_is_refused_naming_it(content, message, tmp_path):
    path = tmp_path / "bad.json"
    path.write_text(content)
    with pytest.raises(OilError, match=message) as error:
        load_record(path)
    assert str(error.value).startswith(str(path))


def test_a_users_directory_that_does_not_exist_is_refused(tmp_path):
    with pytest.raises(OilError, match=r"oil records directory .* does not exist"):
        all_records(records_dir=tmp_path / "nowhere")


@pytest.mark.parametrize(
    ("text", "ids"),
    [
        ("alaska", {"AD00020", "AD01987", "EC02713"}),
        ("ALASKA 2015", {"EC02713"}),
        ("north slope pipeline", {"AD01987"}),
        ("heavy fuel oil", {"KV-GEN-HFO", "EC00540"}),  # labels count
        ("saudi", {"AD00010"}),  # location counts
        ("kv-gen", set(GENERIC)),  # ids count
        ("no such oil", set()),
    ],
)
def test_search_matches_every_word_in_name_id_location_or_labels(text, ids, monkeypatch):
    monkeypatch.delenv("KELVANE_OIL_RECORDS", raising=False)
    hits = search(text)
    assert {hit.oil_id for hit in hits} == ids
    for hit in hits:
        record = find_oil(hit.oil_id)
        assert (hit.name, hit.product_type, hit.api, hit.source) == (
            record.name,
            record.product_type,
            record.api,
            record.source,
        )


def test_a_record_that_adios_db_cannot_read_is_refused_when_used(tmp_path):
    path = tmp_path / "odd.json"
    path.write_text(
        json.dumps({"oil_id": "XX1", "metadata": {"name": "Odd"}, "sub_samples": "not a list"})
    )
    with pytest.raises(OilError, match="not an ADIOS oil record"):
        load_record(path).properties()
