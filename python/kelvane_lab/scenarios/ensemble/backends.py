"""Where work runs: an ordered map of a function over items, on threads here or as Ray tasks.

Both backends apply ``function(*shared, item)`` to every item and hand the results to
``consume`` strictly in the items' order, keeping only a bounded window of items in flight, so
the consumer may reduce as results come in without depending on which worker finished first.
``context`` (a factory of context managers, or None) is entered once around the work of each
process: around the thread pool here, around each task's chunk in a Ray worker.

``LocalBackend`` runs items on a pool of threads: work that releases the GIL (the simulator's
``step`` and ``reset``) uses every core without copying ``shared`` into other processes.
``RayBackend`` sends chunks of items to a Ray cluster (or a local Ray it starts) as tasks, with
``shared`` put into the object store once.
"""

from __future__ import annotations

import collections
import contextlib
import functools
import os
import socket
import urllib.parse
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Protocol, TypeVar

from kelvane_lab.scenarios.settings.declarations import ScenarioError
from kelvane_lab.scenarios.settings.options import BACKENDS

__all__ = [
    "BACKENDS",
    "Backend",
    "LocalBackend",
    "RayBackend",
    "available_cpus",
    "get_backend",
    "ordered_window",
]

# Seconds to wait for a Ray cluster's address to answer before giving up.
CONNECT_TIMEOUT = 3.0

T = TypeVar("T")
P = TypeVar("P")
R = TypeVar("R")
Context = Callable[[], contextlib.AbstractContextManager[Any]]


class Backend(Protocol):
    def map(
        self,
        function: Callable[..., R],
        items: Sequence[Any],
        consume: Callable[[R], None],
        *,
        shared: tuple[Any, ...] = (),
        context: Context | None = None,
    ) -> None: ...


def available_cpus() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def ordered_window(
    items: Iterable[T],
    submit: Callable[[T], P],
    result: Callable[[P], R],
    consume: Callable[[R], None],
    *,
    window: int,
    cancel: Callable[[P], object],
) -> None:
    """Submits items while fewer than ``window`` are pending and consumes the oldest pending
    one's result, in submission order; what is still pending when anything fails is cancelled.
    """
    pending: collections.deque[P] = collections.deque()
    try:
        for item in items:
            if len(pending) >= window:
                consume(result(pending.popleft()))
            pending.append(submit(item))
        while pending:
            consume(result(pending.popleft()))
    finally:
        for handle in pending:
            cancel(handle)


def get_backend(
    name: str,
    *,
    workers: int | None = None,
    address: str | None = None,
    chunk_size: int | None = None,
) -> Backend:
    if name == "local":
        if address is not None:
            raise ScenarioError.naming("{address} needs {backend} ray")
        if chunk_size is not None:
            raise ScenarioError.naming("{chunk_size} needs {backend} ray")
        return LocalBackend(workers)
    if name == "ray":
        return RayBackend(workers=workers, address=address, chunk_size=chunk_size)
    raise ScenarioError.naming(
        "{backend} must be one of {choices}, got {value!r}", choices=", ".join(BACKENDS), value=name
    )


class LocalBackend:
    """Items on ``workers`` threads (default: every core of this process)."""

    def __init__(self, workers: int | None = None) -> None:
        self.workers = workers or available_cpus()

    def map(
        self,
        function: Callable[..., R],
        items: Sequence[Any],
        consume: Callable[[R], None],
        *,
        shared: tuple[Any, ...] = (),
        context: Context | None = None,
    ) -> None:
        with (context or contextlib.nullcontext)(), ThreadPoolExecutor(self.workers) as pool:
            ordered_window(
                items,
                lambda item: pool.submit(function, *shared, item),
                lambda future: future.result(),
                consume,
                window=2 * self.workers,
                cancel=lambda future: future.cancel(),
            )


class RayBackend:
    """Chunks of items as Ray tasks (one CPU each), results taken in item order.

    With ``address`` the backend joins that cluster (``host:port`` of a running head, or
    ``"auto"``); otherwise it starts a local Ray with ``workers`` CPUs (default every core) and
    shuts it down afterwards. An address whose port does not answer within a few seconds is
    refused at once. Chunks hold ``chunk_size`` items (default: about two chunks per CPU).
    """

    def __init__(
        self,
        *,
        workers: int | None = None,
        address: str | None = None,
        chunk_size: int | None = None,
    ) -> None:
        self.workers = workers
        self.address = address
        self.chunk_size = chunk_size

    def map(
        self,
        function: Callable[..., R],
        items: Sequence[Any],
        consume: Callable[[R], None],
        *,
        shared: tuple[Any, ...] = (),
        context: Context | None = None,
    ) -> None:
        try:
            import ray
        except ModuleNotFoundError:
            raise ScenarioError.naming(
                "{backend} ray needs Ray: pip install 'kelvane[ray]'"
            ) from None
        started = self._connect(ray)
        try:
            cpus = max(1, int(ray.cluster_resources().get("CPU", 1)))
            size = self.chunk_size or max(1, -(-len(items) // (2 * cpus)))
            task = _remote_chunk()
            shared_refs = [ray.put(value) for value in shared]
            chunks = [items[start : start + size] for start in range(0, len(items), size)]

            def consume_chunk(results: list[R]) -> None:
                for result in results:
                    consume(result)

            # At most two chunks per CPU in flight; the rest are submitted as results come in.
            ordered_window(
                chunks,
                lambda chunk: task.remote(function, context, list(chunk), *shared_refs),
                ray.get,
                consume_chunk,
                window=2 * cpus,
                cancel=ray.cancel,
            )
        finally:
            if started:
                ray.shutdown()

    def _connect(self, ray) -> bool:
        """Joins or starts Ray; True when this call started it (and must shut it down)."""
        if ray.is_initialized():
            return False
        if self.address is None:
            try:
                ray.init(
                    num_cpus=self.workers or available_cpus(),
                    include_dashboard=False,
                    log_to_driver=False,
                    configure_logging=False,
                )
            except (OSError, RuntimeError, ValueError) as error:
                raise ScenarioError(f"cannot start a local Ray: {_first_line(error)}") from None
            return True
        if self.address != "auto":
            check_reachable(self.address)
        try:
            ray.init(address=self.address, log_to_driver=False, configure_logging=False)
        except (ConnectionError, RuntimeError, ValueError) as error:
            raise ScenarioError(
                f"cannot join the Ray cluster at {self.address}: {_first_line(error)}"
            ) from None
        return True


def _first_line(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def check_reachable(address: str, timeout: float = CONNECT_TIMEOUT) -> None:
    """Raises ScenarioError unless ``host:port`` (or ``ray://host:port``) accepts a connection."""
    parsed = urllib.parse.urlsplit(address if "://" in address else f"tcp://{address}")
    try:
        host, port = parsed.hostname, parsed.port
    except ValueError:
        host = port = None
    if not host or port is None:
        raise ScenarioError.naming(
            "{address} must be HOST:PORT (or auto), got {value!r}", value=address
        )
    try:
        with socket.create_connection((host, port), timeout=timeout):
            pass
    except OSError as error:
        reason = error.strerror or str(error) or type(error).__name__
        raise ScenarioError(f"cannot reach the Ray cluster at {address}: {reason}") from None


@functools.cache
def _remote_chunk():
    """The chunk task, made remote once per process (Ray exports it once per session)."""
    import ray

    return ray.remote(num_cpus=1)(_run_chunk)


def _run_chunk(function, context, chunk, *shared):
    with (context or contextlib.nullcontext)():
        return [function(*shared, item) for item in chunk]
