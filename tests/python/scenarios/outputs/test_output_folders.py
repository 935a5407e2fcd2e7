"""The output folders of kelvane run and ensemble under concurrency and crashes: one run at a
time writes a folder, a killed run's leftovers are cleaned by the next, and --force never leaves
the folder missing. Every case ends with exit 0 and the right files, or one error line, a
non-zero exit and nothing left beside the folder."""

import os
import select
import signal
import socket
import subprocess
import sys
import warnings

import kelvane_lab.scenarios.outputs.folders as folders
import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.scenarios import ScenarioError
from kelvane_lab.scenarios.outputs.folders import (
    OutputFolderWarning,
    claimed_directory,
    staged_directory,
)
from typer.testing import CliRunner

from ..scenario_support import ENSEMBLE_FILES

RUN_FILES = ["final.png", "run.nc", "summary.json"]
COMMANDS = {
    "run": (["run", "--steps", "4", "--animation", "none"], RUN_FILES),
    "ensemble": (["ensemble", "-n", "2", "--workers", "1", "--steps", "4"], ENSEMBLE_FILES),
}
TIMEOUT = 60

# Another process that claims the folder, writes into it and holds it until told to finish
# (a line on its stdin) or killed.
HOLDER = """
import sys
from pathlib import Path
from kelvane_lab.scenarios.outputs.folders import claimed_directory

with claimed_directory(Path(sys.argv[1])) as claim, claim.staged() as staging:
    (staging / "first.txt").write_text("the first run's result")
    (staging / "big.bin").write_bytes(bytes(1 << 20))
    print("writing", flush=True)
    sys.stdin.readline()
"""


def invoke(name, small_map_file, out, *more):
    args, _ = COMMANDS[name]
    return CliRunner().invoke(app, [args[0], str(small_map_file), *args[1:], *more, "-o", str(out)])


def beside(tmp_path):
    return sorted(p.name for p in tmp_path.iterdir())


def refused(result):
    """The one error line of a refused command."""
    assert result.exit_code != 0
    assert result.exception is None or isinstance(result.exception, SystemExit)
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    return lines[0]


@pytest.fixture
def holder(tmp_path):
    """Starts a holder on a folder; yields the process once it is writing."""
    started = []

    def start(out):
        proc = subprocess.Popen(
            [sys.executable, "-c", HOLDER, str(out)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        started.append(proc)
        ready, _, _ = select.select([proc.stdout], [], [], TIMEOUT)
        assert ready, "the holder did not start writing"
        assert proc.stdout.readline() == "writing\n", proc.stderr.read()
        return proc

    yield start
    for proc in started:
        if proc.poll() is None:
            proc.kill()
        proc.communicate(timeout=TIMEOUT)


@pytest.mark.parametrize("force", [False, True])
@pytest.mark.parametrize("name", list(COMMANDS))
def test_a_folder_another_run_writes_is_refused_and_its_result_stays(
    small_map_file, tmp_path, name, force
):
    out = tmp_path / "result"
    # The first run: this process, writing (a lock of the same file by another open file is
    # refused within one process as between two).
    with claimed_directory(out) as claim, claim.staged() as staging:
        (staging / "first.txt").write_text("the first run's result")
        result = invoke(name, small_map_file, out, *(["--force"] if force else []))
        line = refused(result)
        assert f"--out {str(out)!r} is being written by another run" in line
        assert f"(pid {os.getpid()} on host {socket.gethostname()})" in line
    assert [p.name for p in out.iterdir()] == ["first.txt"]
    assert beside(tmp_path) == ["result", "small.csv"]


def test_a_killed_run_blocks_no_one_and_its_partial_folder_is_removed(
    small_map_file, tmp_path, holder
):
    out = tmp_path / "result"
    first = holder(out)
    line = refused(invoke("run", small_map_file, out))
    assert f"being written by another run (pid {first.pid} on host " in line
    first.send_signal(signal.SIGKILL)
    first.communicate(timeout=TIMEOUT)
    (partial,) = tmp_path.glob(".result.partial-*")
    assert (partial / "first.txt").exists()
    # The kernel dropped the lock with the process: the next run is not blocked.
    result = invoke("run", small_map_file, out)
    assert result.exit_code == 0, result.output
    said = [line for line in result.stderr.splitlines() if line.startswith("kelvane:")]
    assert said == [f"kelvane: removed {str(partial)!r} left by an interrupted run"]
    assert sorted(p.name for p in out.iterdir()) == RUN_FILES
    assert beside(tmp_path) == ["result", "small.csv"]


def two_renames_crash_after_the_first(monkeypatch):
    """No swap in one step, and the process dies between renaming the old folder aside and
    the new one into place."""
    monkeypatch.setattr(folders, "_SWAP", None)
    rename = os.rename
    calls = []

    def dying(source, target):
        calls.append(target)
        if len(calls) == 2:
            raise KeyboardInterrupt
        rename(source, target)

    monkeypatch.setattr(folders.os, "rename", dying)


def swap_crash_after_it(monkeypatch):
    """The swap in one step, and the process dies right after it."""
    swap = folders._exchange

    def dying(a, b):
        assert swap(a, b), "this system swaps two folders in one step"
        raise KeyboardInterrupt

    monkeypatch.setattr(folders, "_exchange", dying)


needs_swap = pytest.mark.skipif(folders._SWAP is None, reason="no swap in one step here")

CRASHES = [
    # (how the replacement dies, --force on the next run, the next run's stderr line, what
    #  --out holds after the next run)
    (two_renames_crash_after_the_first, True, "put back", RUN_FILES),
    (two_renames_crash_after_the_first, False, "put back", ["old.txt"]),
    # --out holds the new result from the swap on.
    pytest.param(swap_crash_after_it, False, None, ["new.txt"], marks=needs_swap),
]


@pytest.mark.parametrize(("crash", "force", "said", "files"), CRASHES)
def test_a_crash_while_forcing_never_loses_the_folder(
    small_map_file, tmp_path, monkeypatch, crash, force, said, files
):
    out = tmp_path / "result"
    out.mkdir()
    (out / "old.txt").write_text("old")
    with monkeypatch.context() as patched:
        crash(patched)
        with pytest.raises(KeyboardInterrupt):
            with staged_directory(out, force=True) as staging:
                (staging / "new.txt").write_text("new")
    result = invoke("run", small_map_file, out, *(["--force"] if force else []))
    if said is not None:
        (old,) = (line for line in result.stderr.splitlines() if said in line)
        assert old.startswith(f"kelvane: put back {str(out)!r} from ")
        assert old.endswith(" left by an interrupted run")
    if force:
        assert result.exit_code == 0, result.output
    else:
        assert "exists and is not empty" in result.stderr.splitlines()[-1]
        assert result.exit_code == 2
    assert sorted(p.name for p in out.iterdir()) == files
    assert beside(tmp_path) == ["result", "small.csv"]


def test_force_swaps_in_the_new_folder_and_leaves_nothing_beside(small_map_file, tmp_path):
    out = tmp_path / "result"
    out.mkdir()
    (out / "old.txt").write_text("old")
    result = invoke("run", small_map_file, out, "--force")
    assert result.exit_code == 0, result.output
    assert "kelvane:" not in result.stderr
    assert sorted(p.name for p in out.iterdir()) == RUN_FILES
    assert beside(tmp_path) == ["result", "small.csv"]


def test_a_folder_filled_meanwhile_is_kept_without_force(tmp_path):
    out = tmp_path / "result"

    def filled_meanwhile():
        with staged_directory(out) as staging:
            (staging / "new.txt").write_text("new")
            out.mkdir()
            (out / "theirs.txt").write_text("theirs")

    with pytest.raises(ScenarioError, match="was filled by something else while this run"):
        filled_meanwhile()
    assert [p.name for p in out.iterdir()] == ["theirs.txt"]
    assert beside(tmp_path) == ["result"]


def test_only_this_folders_leftovers_are_cleaned_and_said_as_warnings(tmp_path):
    out = tmp_path / "result"
    partial, old = tmp_path / ".result.partial-ab12cd_3", tmp_path / ".result.old-zz99yy88"
    theirs = [".result.partial-notours", ".result2.partial-ab12cd_3", ".result.partial-x"]
    for path in [partial, old / "result", *(tmp_path / name for name in theirs)]:
        path.mkdir(parents=True)
        (path / "f.txt").write_text("x")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        # The folder put back holds a result, which is not replaced without force.
        with pytest.raises(ScenarioError, match="exists and is not empty"):
            with claimed_directory(out):
                pass
    assert [str(w.message) for w in caught if w.category is OutputFolderWarning] == [
        f"put back {str(out)!r} from {str(old)!r} left by an interrupted run",
        f"removed {str(partial)!r} left by an interrupted run",
    ]
    assert [p.name for p in out.iterdir()] == ["f.txt"]
    assert beside(tmp_path) == sorted([*theirs, "result"])


def test_a_failed_rename_while_forcing_puts_the_old_folder_back(tmp_path, monkeypatch):
    out = tmp_path / "result"
    out.mkdir()
    (out / "old.txt").write_text("old")
    monkeypatch.setattr(folders, "_SWAP", None)
    rename = os.rename

    def failing(source, target):
        if os.path.basename(source).startswith(".result.partial-"):
            raise OSError(28, "No space left on device", str(source))
        rename(source, target)

    monkeypatch.setattr(folders.os, "rename", failing)

    def replace():
        with staged_directory(out, force=True) as staging:
            (staging / "new.txt").write_text("new")

    with pytest.raises(OSError, match="No space left on device"):
        replace()
    assert [p.name for p in out.iterdir()] == ["old.txt"]
    assert beside(tmp_path) == ["result"]


def test_force_through_a_link_replaces_the_link_not_its_target(tmp_path):
    target = tmp_path / "elsewhere"
    target.mkdir()
    (target / "old.txt").write_text("old")
    out = tmp_path / "result"
    out.symlink_to(target)
    with staged_directory(out, force=True) as staging:
        (staging / "new.txt").write_text("new")
    assert not out.is_symlink()
    assert [p.name for p in out.iterdir()] == ["new.txt"]
    assert [p.name for p in target.iterdir()] == ["old.txt"]
    assert beside(tmp_path) == ["elsewhere", "result"]


def test_a_lock_file_removed_before_it_is_locked_is_opened_again(tmp_path, monkeypatch):
    # The run before removes the lock file between this run's open and its lock: locking the
    # removed file would let a third run create and lock a new one at the same time.
    out = tmp_path / "result"
    lock = tmp_path / ".result.lock"
    flock = folders.fcntl.flock
    calls = []

    def removed_first(fd, operation):
        calls.append(fd)
        if len(calls) == 1:
            lock.unlink()
        flock(fd, operation)

    with monkeypatch.context() as patched:
        patched.setattr(folders.fcntl, "flock", removed_first)
        with claimed_directory(out):
            assert len(calls) == 2
            patched.undo()
            with pytest.raises(ScenarioError, match="is being written by another run"):
                with claimed_directory(out):
                    pass
    assert beside(tmp_path) == []
