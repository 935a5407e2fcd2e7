"""``kelvane oils``: the oil records kelvane knows (bundled, generic and the user's directory),
searching them and showing an oil's properties."""

from __future__ import annotations

import importlib.util
import math
from pathlib import Path
from typing import Annotated

import typer

oils_app = typer.Typer(
    name="oils",
    help="The oils a spill can carry: list or search the records and show an oil's properties.",
    no_args_is_help=True,
    add_completion=False,
    pretty_exceptions_enable=False,
    rich_markup_mode=None,
)

RecordsDir = Annotated[
    Path | None,
    typer.Option(
        "--records",
        metavar="DIR",
        help="Directory of ADIOS oil records (JSON, such as noaa-oil-data's data/oil) to use "
        "besides the bundled ones.  [default: $KELVANE_OIL_RECORDS]",
        show_default=False,
    ),
]


def _fail(message: str, code: int = 2) -> typer.Exit:
    typer.echo(f"kelvane: error: {message}", err=True)
    return typer.Exit(code)


def _require_adios() -> None:
    if importlib.util.find_spec("adios_db") is None:
        raise _fail("kelvane oils needs adios-db (the analysis extra): pip install adios-db", 1)


def _api(api: float | None) -> str:
    return "-" if api is None else f"{api:.1f}"


def _table(rows: list[tuple[str, ...]]) -> None:
    header = ("id", "name", "type", "API", "source")
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    for row in [header, *rows]:
        cells = (cell.ljust(width) for cell, width in zip(row, widths, strict=True))
        typer.echo("  ".join(cells).rstrip())


def _hits(text: str, records: Path | None) -> None:
    _require_adios()
    from kelvane_lab.oil import OilError, search

    try:
        hits = search(text, records_dir=records)
    except OilError as error:
        raise _fail(str(error)) from None
    except OSError as error:
        raise _fail(f"{error.strerror or error} {error.filename!r}", 1) from None
    if not hits:
        raise _fail(f"no oil record matches {text!r}", 1)
    _table([(h.oil_id, h.name, h.product_type, _api(h.api), h.source) for h in hits])


@oils_app.command("list")
def list_command(records: RecordsDir = None) -> None:
    """List every oil record: the generic oils, the bundled records and the user's."""
    _hits("", records)


@oils_app.command("search")
def search_command(
    text: Annotated[
        str,
        typer.Argument(
            metavar="TEXT",
            help="Words that the oil's name, id, location or labels all hold (any case).",
            show_default=False,
        ),
    ],
    records: RecordsDir = None,
) -> None:
    """Search the oil records by name, id, location and labels."""
    _hits(text, records)


def _kelvin(value: float) -> str:
    return f"{value:.2f} K ({value - 273.15:.1f} C)"


@oils_app.command("show")
def show_command(
    oil: Annotated[
        str,
        typer.Argument(
            metavar="NAME_OR_ID",
            help="The oil's id or exact name (any case), or the path of an ADIOS JSON record.",
            show_default=False,
        ),
    ],
    records: RecordsDir = None,
) -> None:
    """Show an oil's properties for weathering, which of them were estimated and how, and
    what its record lacks."""
    _require_adios()
    from kelvane_lab.oil import OilError, find_oil

    try:
        props = find_oil(oil, records_dir=records).properties()
    except OilError as error:
        raise _fail(str(error)) from None
    except OSError as error:
        raise _fail(f"{error.strerror or error} {error.filename!r}", 1) from None
    t = props.reference_temperature
    lines = [
        ("oil", f"{props.name} ({props.oil_id})"),
        ("source", props.source),
        ("API", f"{props.api:.2f}"),
        ("density", f"{props.density:.1f} kg/m3 at {_kelvin(t)}"),
        ("density_expansion", f"{props.density_expansion:.3g} 1/K"),
        ("viscosity", f"{props.viscosity:.4g} m2/s ({props.viscosity * 1e6:.4g} cSt) at 15 C"),
        ("andrade_constant", f"{props.andrade_constant:.0f} K"),
        ("pour_point", _kelvin(props.pour_point)),
        ("flash_point", _kelvin(props.flash_point)),
        ("interfacial_tension", f"{props.interfacial_tension:.4g} N/m"),
        ("resins", f"{props.resins:.4f}"),
        ("asphaltenes", f"{props.asphaltenes:.4f}"),
        ("max_water_fraction", f"{props.max_water_fraction:.3f}"),
        ("emulsion_onset", f"{props.emulsion_onset:.3f} evaporated"),
    ]
    width = max(len(name) for name, _ in lines)
    for name, value in lines:
        typer.echo(f"{name.ljust(width)}  {value}")
    typer.echo(f"pseudo-components ({len(props.mass_fractions)}):")
    typer.echo("  boiling point K  mass fraction  mol. weight kg/mol  density kg/m3")
    for bp, f, mw, rho in zip(
        props.boiling_points,
        props.mass_fractions,
        props.molecular_weights,
        props.component_densities,
        strict=True,
    ):
        boiling = "inf" if math.isinf(bp) else f"{bp:.1f}"
        typer.echo(f"  {boiling:>15}  {f:>13.5f}  {mw:>18.4f}  {rho:>13.1f}")
    typer.echo("estimated:")
    for name, method in props.estimated.items():
        typer.echo(f"  {name}: {method}")
    typer.echo(f"the record lacks: {', '.join(props.lacks) if props.lacks else 'nothing'}")
