"""Backends that simulate ensemble members and hand their results over in member order.

``LocalBackend`` runs members on a pool of threads: the simulator's ``step`` and ``reset``
release the GIL and the per-step bookkeeping is a few NumPy calls on the particles, so threads
use every core without copying the map into other processes. ``RayBackend`` sends chunks of
members to a Ray cluster (or a local Ray it starts) as tasks. Both deliver the results to the
reduction strictly in member order, and keep only a bounded number of members in flight.
"""

from __future__ import annotations

import collections
import functools
import os
import socket
import urllib.parse
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from kelvane_lab.scenarios.ensemble import MemberResult, simulate_member, simulate_members
from kelvane_lab.scenarios.scenario import Scenario, ScenarioError, native_output

__all__ = ["BACKENDS", "LocalBackend", "RayBackend", "available_cpus", "get_backend"]

BACKENDS = ("local", "ray")
# Seconds to wait for a Ray cluster's address to answer before giving up.
CONNECT_TIMEOUT = 3.0

Reduce = Callable[[MemberResult], None]


def available_cpus() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def get_backend(
    name: str,
    *,
    workers: int | None = None,
    address: str | None = None,
    chunk_size: int | None = None,
):
    if name == "local":
        if address is not None:
            raise ScenarioError("--address needs --backend ray")
        return LocalBackend(workers)
    if name == "ray":
        return RayBackend(workers=workers, address=address, chunk_size=chunk_size)
    raise ScenarioError(f"--backend must be one of {', '.join(BACKENDS)}, got {name!r}")


class LocalBackend:
    """Members on ``workers`` threads (default: every core of this process)."""

    def __init__(self, workers: int | None = None) -> None:
        self.workers = workers or available_cpus()

    def run(
        self,
        codes: np.ndarray,
        plans: Sequence[Scenario],
        steps: int,
        reduce: Reduce,
        *,
        quiet: bool = True,
    ) -> None:
        ahead = 2 * self.workers
        with native_output(quiet), ThreadPoolExecutor(self.workers) as pool:
            pending: collections.deque = collections.deque()
            submitted = 0
            try:
                while submitted < len(plans) or pending:
                    while submitted < len(plans) and len(pending) < ahead:
                        pending.append(
                            pool.submit(simulate_member, codes, plans[submitted], steps, submitted)
                        )
                        submitted += 1
                    reduce(pending.popleft().result())
            finally:
                for future in pending:
                    future.cancel()


class RayBackend:
    """Chunks of members as Ray tasks (one CPU each), results taken in member order.

    With ``address`` the backend joins that cluster (``host:port`` of a running head, or
    ``"auto"``); otherwise it starts a local Ray with ``workers`` CPUs (default every core) and
    shuts it down afterwards. An address whose port does not answer within a few seconds is
    refused at once.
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

    def run(
        self,
        codes: np.ndarray,
        plans: Sequence[Scenario],
        steps: int,
        reduce: Reduce,
        *,
        quiet: bool = True,
    ) -> None:
        try:
            import ray
        except ModuleNotFoundError:
            raise ScenarioError("--backend ray needs Ray: pip install 'kelvane[ray]'") from None
        started = self._connect(ray)
        try:
            cpus = max(1, int(ray.cluster_resources().get("CPU", 1)))
            size = self.chunk_size or max(1, -(-len(plans) // (2 * cpus)))
            task = _remote_chunk()
            codes_ref = ray.put(codes)
            chunks = [
                [(index, plans[index]) for index in range(start, min(start + size, len(plans)))]
                for start in range(0, len(plans), size)
            ]
            # At most two chunks per CPU in flight; the rest are submitted as results come in.
            window = 2 * cpus
            pending: collections.deque = collections.deque()
            submitted = 0
            try:
                while submitted < len(chunks) or pending:
                    while submitted < len(chunks) and len(pending) < window:
                        pending.append(task.remote(codes_ref, chunks[submitted], steps, quiet))
                        submitted += 1
                    for result in ray.get(pending.popleft()):
                        reduce(result)
            finally:
                for ref in pending:
                    ray.cancel(ref)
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
        raise ScenarioError(f"--address must be HOST:PORT (or auto), got {address!r}")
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

    return ray.remote(num_cpus=1)(_ray_chunk)


def _ray_chunk(codes, plans, steps, quiet):
    with native_output(quiet):
        return simulate_members(codes, plans, steps)
