"""The particles of a run's releases: where each starts and at which step it enters.

Each release's times are its feature's properties, else the settings ``release_start`` and
``release_end``, else the run's start; they are taken to the nearest step of the run. A
backward run (``backward``) counts its steps back from its start, its latest time: a release
from ``start`` to ``end`` enters from the step of its end to the step of its start. A release
at an instant releases ``release_count`` particles (or its feature's ``count``) at that step; a
release over a window releases that count, or ``release_rate`` particles per hour (or its
feature's ``rate``) for the window's hours, evenly over the window's steps: particle j of N over
W steps enters at step ``first + floor(j * W / N)``.

The releases of an oil spill split its particles (``particles``) instead, by their shares of
the amount (a feature's ``share``, 1 for each by default), to whole particles as below, each at
least one; a count or a rate is refused there.

A release's particles are split over its places by their weights, to whole particles by the
largest remainders (ties to the first place), and taken in turn over its steps so that every
step's particles spread over all the places: particle i of the n_p of place p is ordered by
(i + 0.5) / n_p, ties in the places' order. Nothing is drawn: a plan depends on its settings
alone.
"""

from __future__ import annotations

import datetime
from dataclasses import dataclass

import numpy as np

from kelvane_lab.maps.georef import Georef
from kelvane_lab.scenarios.releases.geometry import Release, read_releases
from kelvane_lab.scenarios.releases.placement import Places, place
from kelvane_lab.scenarios.settings.declarations import ScenarioError
from kelvane_lab.scenarios.settings.forcing import ForcingOptions, Window, metres, utc

__all__ = ["MAX_RELEASED", "ReleasePlan", "describe_all", "plan_releases", "split"]

#: The most particles a run's releases release in all.
MAX_RELEASED = 10_000_000

_NS_PER_SECOND = 1_000_000_000


@dataclass(frozen=True)
class ReleasePlan:
    """Every particle a run's releases release, numbered in the order they enter: its start
    position (2, N) in cell coordinates, the step it enters at (N,), 0 (at the run's start) to
    the run's steps, and words on each release for the outputs."""

    positions: np.ndarray
    steps: np.ndarray
    descriptions: tuple[str, ...]

    @property
    def count(self) -> int:
        return int(self.steps.size)

    def cells(self) -> tuple[tuple[int, int], ...]:
        """The cell of each particle's start, as (row, col)."""
        cells = np.floor(self.positions).astype(np.int64)
        return tuple(zip(cells[0].tolist(), cells[1].tolist(), strict=True))

    def entering(self, step: int) -> np.ndarray:
        """The numbers of the particles entering at ``step``."""
        low, high = np.searchsorted(self.steps, [step, step + 1])
        return np.arange(low, high, dtype=np.int64)


def split(count: int, weights: np.ndarray) -> np.ndarray:
    """``count`` particles over places of ``weights`` (summing to 1): whole numbers by the
    largest remainders, ties to the first place.

    >>> split(10, np.array([0.5, 0.25, 0.25])).tolist()
    [5, 3, 2]
    """
    exact = count * np.asarray(weights, dtype=np.float64)
    whole = np.floor(exact).astype(np.int64)
    left = count - int(whole.sum())
    if left > 0:
        order = np.argsort(-(exact - whole), kind="stable")
        whole[order[:left]] += 1
    return whole


def _spread(places: Places, count: int) -> np.ndarray:
    """The start positions (2, count) of a release's particles in the order they enter."""
    per_place = split(count, places.weights)
    which = np.repeat(np.arange(per_place.size), per_place)
    rank = np.arange(count) - np.repeat(np.cumsum(per_place) - per_place, per_place)
    key = (rank + 0.5) / per_place[which]
    order = np.lexsort((which, key))
    return places.positions[:, which[order]]


def _time(text: str, what: str, label: str) -> datetime.datetime:
    try:
        return utc(text)
    except (TypeError, ValueError, OverflowError):
        raise ScenarioError.naming(
            "{release} {label}: its {what} {text!r} is no time in ISO 8601 (2026-03-01T06:00)",
            label=label,
            what=what,
            text=text,
        ) from None


def _step_of(moment: datetime.datetime, window: Window) -> float:
    start = window.start.astype("datetime64[ns]").astype(np.int64)
    ns = np.datetime64(moment, "ns").astype(np.int64)
    return window.direction * float(ns - start) / (window.step * _NS_PER_SECOND)


def plan_releases(
    options: ForcingOptions,
    window: Window,
    georef: Georef,
    water: np.ndarray,
    oil_particles: int | None = None,
) -> ReleasePlan:
    """The plan of the ``release`` settings of a run of ``window`` on a map of ``water``
    cells; of an oil spill of ``oil_particles`` particles, split by the releases' shares.
    Raises ScenarioError naming the setting, the file or the feature at fault."""
    assert options.release
    releases = read_releases(options.release)
    shares = None if oil_particles is None else _oil_counts(releases, options, oil_particles)
    snap = None if options.release_snap is None else metres(options.release_snap)
    positions: list[np.ndarray] = []
    steps: list[np.ndarray] = []
    descriptions: list[str] = []
    total = 0
    for release in releases:
        first, last = _steps(release, options, window)
        count = (
            _count(release, options, window, first, last)
            if shares is None
            else shares[len(descriptions)]
        )
        total += count
        if total > MAX_RELEASED:
            raise ScenarioError.naming(
                "{release} release {count} particles in all, more than the {limit} a run takes",
                count=f"at least {total:,}",
                limit=f"{MAX_RELEASED:,}",
            )
        places = place(release.geometry, release.label, georef, water, snap)
        positions.append(_spread(places, count))
        span = max(last - first, 1)
        steps.append(first + (np.arange(count, dtype=np.int64) * span) // count)
        descriptions.append(_describe(release, window, first, last, count))
    every = np.concatenate(steps)
    order = np.argsort(every, kind="stable")
    return ReleasePlan(
        positions=np.ascontiguousarray(np.concatenate(positions, axis=1)[:, order]),
        steps=every[order],
        descriptions=tuple(descriptions),
    )


def _oil_counts(releases: list[Release], options: ForcingOptions, particles: int) -> list[int]:
    """The particles of each release of an oil spill of ``particles``: by their shares."""
    if options.release_count is not None:
        raise ScenarioError.naming(
            "{release_count} does not apply to an oil spill: its releases split {particles} by "
            "their shares of {amount}"
        )
    for release in releases:
        if release.count is not None or release.rate is not None:
            raise ScenarioError.naming(
                "{release} {label} gives a count or a rate, but an oil spill's releases split "
                "{particles} by their shares of {amount} (a share property)",
                label=release.label,
            )
    if particles < len(releases):
        raise ScenarioError.naming(
            "{particles} is {count}, fewer than the {releases} releases (each releases at "
            "least one particle)",
            count=particles,
            releases=len(releases),
        )
    weights = np.array([r.share if r.share is not None else 1.0 for r in releases])
    # One particle each first, the rest by the shares.
    counts = 1 + split(particles - len(releases), weights / weights.sum())
    return [int(n) for n in counts]


def _steps(release: Release, options: ForcingOptions, window: Window) -> tuple[int, int]:
    """The steps a release begins and ends at (the same for an instant), checked against the
    run."""
    from_file = release.start is not None
    start_text = release.start or options.release_start
    end_text = release.end if from_file or release.end else options.release_end
    label = release.label
    begin = 0.0 if start_text is None else _step_of(_time(start_text, "start", label), window)
    end = None if end_text is None else _step_of(_time(end_text, "end", label), window)
    run_end = window.steps
    source = "{release_start}" if not from_file else "its start"
    tolerance = 1e-9
    if begin < -tolerance or begin > run_end + tolerance:
        run = (
            "the backward run ({start} {first} back for {duration} {length})"
            if window.backward
            else "the run ({start} {first} for {duration} {length})"
        )
        raise ScenarioError.naming(
            f"{{release}} {{label}}: {source} {{text}} lies outside {run}",
            label=label,
            text=start_text,
            first=str(window.start.astype("datetime64[s]")),
            length=options.duration,
        )
    first = round(begin)
    if end is None:
        return first, first
    end_source = "{release_end}" if release.end is None else "its end"
    # On a backward run the later time has the smaller step.
    if (end >= begin) if window.backward else (end <= begin):
        raise ScenarioError.naming(
            f"{{release}} {{label}}: {end_source} {{end_text}} is not after its start "
            "{start_text}",
            label=label,
            end_text=end_text,
            start_text=start_text or str(window.start.astype("datetime64[s]")),
        )
    if window.backward:
        if end < -tolerance:
            raise ScenarioError.naming(
                f"{{release}} {{label}}: {end_source} {{end_text}} lies after the backward "
                "run's {start}, its latest time ({backward})",
                label=label,
                end_text=end_text,
            )
        latest = round(end)
        return latest, max(first, latest + 1)
    if end > run_end + tolerance:
        raise ScenarioError.naming(
            f"{{release}} {{label}}: {end_source} {{end_text}} lies after the run's end "
            "({start} and {duration})",
            label=label,
            end_text=end_text,
        )
    return first, max(round(end), first + 1)


def _count(release: Release, options: ForcingOptions, window: Window, first: int, last: int) -> int:
    count = release.count if release.count is not None else options.release_count
    if count is not None:
        return int(count)
    if last == first:
        raise ScenarioError.naming(
            "{release} {label} is released at an instant: give {release_count} (or a count "
            "in its properties), or {release_end} for a window",
            label=release.label,
        )
    rate = release.rate if release.rate is not None else options.release_rate
    hours = (last - first) * window.step / 3600.0
    count = round(rate * hours)
    if count < 1:
        raise ScenarioError.naming(
            "{release} {label} releases no particle: {rate} particles per hour for {hours} "
            "hours ({release_rate})",
            label=release.label,
            rate=f"{rate:g}",
            hours=f"{hours:g}",
        )
    return count


def _describe(release: Release, window: Window, first: int, last: int, count: int) -> str:
    def at(step: int) -> str:
        return str(window.time_of(step).astype("datetime64[s]")) + "Z"

    kind = release.geometry.geom_type  # type: ignore[attr-defined]
    # In time order: a backward run's later step is the earlier time.
    earlier, later = (last, first) if window.backward else (first, last)
    when = at(first) if last == first else f"{at(earlier)} to {at(later)}"
    return f"{release.label} ({kind}): {count} particles at {when}"


def describe_all(plan: ReleasePlan) -> str:
    return "; ".join(plan.descriptions)
