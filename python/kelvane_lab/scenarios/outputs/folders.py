"""Output folders that one run at a time writes, all or nothing, and that survive a crash.

A run claims its folder ``DIR`` before it starts: it takes an exclusive ``flock`` on the lock
file ``.DIR.lock`` beside it (created if missing, holding the run's pid and host so that a
refused run can say who holds it). The kernel drops the lock when its process ends, however it
ends, so a killed run never blocks the next; a second run on the same folder while the first
holds it is refused at once, with or without ``force``. Holding the lock, a run knows that the
hidden folders beside ``DIR`` are left by runs that died:

- ``.DIR.partial-XXXXXXXX``, where a run writes its files before they become ``DIR``: removed;
- ``.DIR.old-XXXXXXXX``, where a replaced ``DIR`` waits to be removed (where the two renames of a
  replacement cannot be one): put back as ``DIR`` when ``DIR`` is missing, removed otherwise.

Each is said in one line (``claimed_directory``'s ``tell``; a warning by default). Then, as
before, a ``DIR`` that exists and is not empty is refused unless ``force`` is given.

The files are written into a fresh ``.DIR.partial-XXXXXXXX`` and become ``DIR`` by one rename
when every file is complete; a failure or an interrupt removes it, a kill leaves it for the next
run. With ``force``, an existing ``DIR`` is swapped with the complete new folder in one step
(``renameat2(RENAME_EXCHANGE)`` on Linux, ``renamex_np(RENAME_SWAP)`` on macOS) and then removed
from where the new one was, so ``DIR`` is never missing; where no such swap exists (or the file
system refuses it) the old ``DIR`` is renamed into ``.DIR.old-XXXXXXXX`` and the new one onto
``DIR``, and a crash between the two leaves the old result for the next run to put back. At the
end the lock file is removed (by its holder, while it holds it: a run that opened it meanwhile
sees that the file it locked is no longer the one at the path, and opens it again).
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import errno
import fcntl
import os
import re
import shutil
import socket
import sys
import tempfile
import warnings
from collections.abc import Callable, Iterator
from pathlib import Path

from kelvane_lab.scenarios.settings.scenario import ScenarioError

__all__ = ["FolderClaim", "OutputFolderWarning", "claimed_directory", "staged_directory"]

# What the hidden folders beside DIR end in: tempfile.mkdtemp's eight characters.
_SUFFIX = "[a-z0-9_]{8}"


class OutputFolderWarning(UserWarning):
    """Something found beside an output folder, left by a run that died, and what was done."""


class FolderClaim:
    """The claim of one run on its output folder, held from ``claimed_directory``'s start to its
    end; ``staged()`` gives the folder to write into."""

    def __init__(self, out: Path, path: Path, force: bool) -> None:
        self.out = out  # as given, for messages
        self.path = path  # absolute, for the work
        self.force = force

    def _hidden(self, kind: str) -> str:
        return f".{self.path.name}.{kind}-"

    @contextlib.contextmanager
    def staged(self) -> Iterator[Path]:
        """Yields an empty folder that becomes ``out`` when the block ends without an error
        (replacing an existing ``out`` only with ``force``)."""
        parent = self.path.parent
        try:
            staging = Path(tempfile.mkdtemp(prefix=self._hidden("partial"), dir=parent))
            # mkdtemp makes the folder private; the result gets the usual permissions.
            umask = os.umask(0o22)
            os.umask(umask)
            staging.chmod(0o777 & ~umask)
        except OSError as error:
            raise ScenarioError(f"cannot write into {str(parent)!r}: {error.strerror}") from None
        try:
            yield staging
            self._commit(staging)
        except BaseException:
            _discard(staging)
            raise

    def _commit(self, staging: Path) -> None:
        if self.force and os.path.lexists(self.path):
            if _exchange(staging, self.path):
                # ``staging`` now holds the old result.
                _discard(staging)
                return
            old = Path(tempfile.mkdtemp(prefix=self._hidden("old"), dir=self.path.parent))
            os.rename(self.path, old / self.path.name)
            try:
                os.rename(staging, self.path)
            except Exception:
                os.rename(old / self.path.name, self.path)
                old.rmdir()
                raise
            shutil.rmtree(old, ignore_errors=True)
            return
        try:
            # Onto a missing or empty folder only: a folder filled meanwhile stays as it is.
            os.rename(staging, self.path)
        except OSError as error:
            if error.errno in (errno.ENOTEMPTY, errno.EEXIST, errno.ENOTDIR, errno.EISDIR):
                raise ScenarioError.naming(
                    "{out} {path!r} was filled by something else while this run wrote it "
                    "(use {force} to replace it)",
                    path=str(self.out),
                ) from None
            raise


def _discard(path: Path) -> None:
    """Removes a folder, or the link or file at its place, as far as it can."""
    if path.is_symlink() or not path.is_dir():
        with contextlib.suppress(OSError):
            path.unlink()
    else:
        shutil.rmtree(path, ignore_errors=True)


def _default_tell(message: str) -> None:
    warnings.warn(message, OutputFolderWarning, stacklevel=4)


@contextlib.contextmanager
def claimed_directory(
    out: Path, *, force: bool = False, tell: Callable[[str], None] | None = None
) -> Iterator[FolderClaim]:
    """Claims the output folder ``out`` for the block (module docstring): refuses it while
    another run holds it, cleans what dead runs left beside it (saying so through ``tell``,
    by default an ``OutputFolderWarning``), and refuses an existing non-empty ``out`` unless
    ``force``. The claim's ``staged()`` writes the folder."""
    tell = tell or _default_tell
    path = Path(os.path.abspath(out))
    if not path.name:
        raise ScenarioError.naming("{out} {path!r} names no folder", path=str(out))
    parent = path.parent
    lock = parent / f".{path.name}.lock"
    try:
        parent.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise ScenarioError(f"cannot write into {str(parent)!r}: {error.strerror}") from None
    fd = _lock(lock, out)
    try:
        claim = FolderClaim(Path(out), path, force)
        _clean(claim, tell)
        if os.path.lexists(path) and not force:
            if not path.is_dir():
                raise ScenarioError.naming(
                    "{out} {path!r} exists and is not a directory", path=str(out)
                )
            if any(path.iterdir()):
                raise ScenarioError.naming(
                    "{out} {path!r} exists and is not empty (use {force})", path=str(out)
                )
        yield claim
    finally:
        with contextlib.suppress(OSError):
            os.unlink(lock)
        os.close(fd)


@contextlib.contextmanager
def staged_directory(
    out: Path, *, force: bool = False, claim: FolderClaim | None = None
) -> Iterator[Path]:
    """Yields an empty folder that becomes ``out`` when the block ends without an error, under
    ``claim`` (of the same folder) or a claim of its own (``claimed_directory``).

    ``out`` must not exist, or be an empty directory; with ``force`` an existing directory is
    replaced (only after the new one is complete, and never leaving ``out`` missing). Under a
    ``claim``, its ``force`` is the one that counts.
    """
    if claim is not None:
        if claim.path != Path(os.path.abspath(out)):
            raise ValueError(f"the claim is of {str(claim.out)!r}, not of {str(out)!r}")
        with claim.staged() as staging:
            yield staging
        return
    with claimed_directory(out, force=force) as own, own.staged() as staging:
        yield staging


def _lock(lock: Path, out: Path) -> int:
    """An open descriptor of ``lock`` that holds its exclusive flock."""
    while True:
        try:
            fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError as error:
            raise ScenarioError(
                f"cannot write into {str(lock.parent)!r}: {error.strerror}"
            ) from None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = _holder(fd)
            os.close(fd)
            raise ScenarioError.naming(
                "{out} {path!r} is being written by another run{holder}; wait for it to end "
                "or choose another {out}",
                path=str(out),
                holder=f" ({holder})" if holder else "",
            ) from None
        except OSError as error:
            os.close(fd)
            raise ScenarioError(
                f"cannot lock {str(lock)!r} to claim {str(out)!r}: {error.strerror}"
            ) from None
        # The previous holder may have removed the file between our open and our lock.
        try:
            current = os.stat(lock)
        except FileNotFoundError:
            os.close(fd)
            continue
        mine = os.fstat(fd)
        if (current.st_dev, current.st_ino) != (mine.st_dev, mine.st_ino):
            os.close(fd)
            continue
        os.ftruncate(fd, 0)
        os.write(fd, f"{os.getpid()} {socket.gethostname()}\n".encode())
        return fd


def _holder(fd: int) -> str:
    """Who holds the lock, as its holder wrote it: ``pid N on host H`` (empty if unreadable)."""
    try:
        words = os.pread(fd, 256, 0).decode(errors="replace").split()
    except OSError:
        return ""
    if len(words) != 2 or not words[0].isdigit():
        return ""
    return f"pid {words[0]} on host {words[1]}"


def _clean(claim: FolderClaim, tell: Callable[[str], None]) -> None:
    """Puts back or removes what dead runs left beside the claimed folder."""
    path = claim.path
    left = {
        kind: sorted(
            entry
            for entry in path.parent.iterdir()
            if re.fullmatch(rf"{re.escape(claim._hidden(kind))}{_SUFFIX}", entry.name)
        )
        for kind in ("old", "partial")
    }
    for entry in left["old"]:
        inside = entry / path.name
        if not os.path.lexists(path) and os.path.lexists(inside):
            try:
                os.rename(inside, path)
            except OSError as error:
                tell(
                    f"{str(claim.out)!r} is missing; what it held before a run was interrupted "
                    f"replacing it is in {str(inside)!r} (cannot put it back: {error.strerror})"
                )
                continue
            tell(f"put back {str(claim.out)!r} from {str(entry)!r} left by an interrupted run")
            with contextlib.suppress(OSError):
                entry.rmdir()
            continue
        _remove(entry, tell)
    for entry in left["partial"]:
        _remove(entry, tell)


def _remove(entry: Path, tell: Callable[[str], None]) -> None:
    try:
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()
    except OSError as error:
        tell(f"cannot remove {str(entry)!r} left by an interrupted run: {error.strerror}")
        return
    tell(f"removed {str(entry)!r} left by an interrupted run")


def _exchange(a: Path, b: Path) -> bool:
    """Swaps ``a`` and ``b`` in one step; False where the system or the file system cannot."""
    swap = _SWAP
    if swap is None:
        return False
    if swap(os.fsencode(a), os.fsencode(b)) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EXDEV):
        return False
    raise OSError(code, os.strerror(code), str(b))


def _find_swap() -> Callable[[bytes, bytes], int] | None:
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)
    except OSError:
        return None
    if sys.platform.startswith("linux") and hasattr(libc, "renameat2"):
        at_fdcwd, rename_exchange = -100, 2
        renameat2 = libc.renameat2
        renameat2.argtypes = [
            ctypes.c_int,
            ctypes.c_char_p,
            ctypes.c_int,
            ctypes.c_char_p,
            ctypes.c_uint,
        ]
        renameat2.restype = ctypes.c_int
        return lambda a, b: renameat2(at_fdcwd, a, at_fdcwd, b, rename_exchange)
    if sys.platform == "darwin" and hasattr(libc, "renamex_np"):
        rename_swap = 2
        renamex_np = libc.renamex_np
        renamex_np.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint]
        renamex_np.restype = ctypes.c_int
        return lambda a, b: renamex_np(a, b, rename_swap)
    return None


_SWAP = _find_swap()
