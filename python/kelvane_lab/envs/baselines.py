"""Reference policies for ``kelvane/SpillMap-v0`` and the evaluation loop that scores them.

A policy here has two methods:

- ``reset(env, seed=None)``: called by :func:`evaluate` after each ``env.reset``, with the env
  (any wrapper of a ``SpillMapEnv``) and the episode's seed;
- ``act(observation) -> int``: the action for the observation the env just returned.

:class:`StillPolicy` never moves. :class:`RandomPolicy` draws uniform actions.
:class:`LawnmowerPolicy` sweeps the map in a boustrophedon; it is a *privileged* baseline: besides
the observation it reads the drone's own cell (``env.unwrapped.task.positions``, a GPS fix) and
the map's extent, never the spill.
"""

import copy
import math

import numpy as np

#: (row, column) step of each action: 0 stay, 1..8 N, NE, E, SE, S, SW, W, NW.
MOVES = ((0, 0), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1))
_ACTION_OF_MOVE = {move: action for action, move in enumerate(MOVES)}
#: Observation channel of the egocentric land mask (1: land or outside the map).
LAND_CHANNEL = 0


class StillPolicy:
    """Action 0 (stay) at every step: the drone senses only around its start cell."""

    def reset(self, env=None, seed=None):
        pass

    def act(self, observation):
        return 0


class RandomPolicy:
    """Uniform random actions from ``action_space``, reproducible for a seed.

    ``reset(env, seed)`` with a seed reseeds the draws, so that an evaluation with a fixed seed
    repeats; without one the draws continue.
    """

    def __init__(self, action_space, seed=None):
        self._space = copy.deepcopy(action_space)
        self._space.seed(seed)

    def reset(self, env=None, seed=None):
        if seed is not None:
            self._space.seed(seed)

    def act(self, observation):
        return int(self._space.sample())


class LawnmowerPolicy:
    """Boustrophedon sweep: rows (lanes) ``2 sensor_radius + 1`` apart, turning at land and edges.

    The first lane is the drone's start row. On a lane the drone flies east or west until the
    next cell is land or off the map (as its observation's land channel shows), then moves to the
    next lane (north or south) and flies back the other way. When the lanes reach a map edge the
    sweep jumps to the first lane not yet flown on the other side of the start row, and when both
    edges are reached it starts over. A lane it cannot reach (land in the way: ``patience`` steps
    without getting closer) is replaced by the row it is on. It never moves onto a cell its window
    shows as land, so it never pays the land penalty.

    Privileged: reads the drone's cell from ``env.unwrapped.task.positions`` and the map's size
    from ``env.unwrapped.task.sensed().shape``; the spill is only seen through the observation
    (and the sweep does not look at it).

    Args:
        sensor_radius: lane spacing is ``2 sensor_radius + 1``; None takes the env's.
        patience: steps allowed without getting closer to the lane; None gives
            ``2 * spacing + 4``.
    """

    def __init__(self, sensor_radius=None, patience=None):
        if sensor_radius is not None and sensor_radius < 0:
            raise ValueError(f"sensor_radius must be >= 0, got {sensor_radius}")
        if patience is not None and patience < 1:
            raise ValueError(f"patience must be >= 1, got {patience}")
        self._sensor_radius_argument = sensor_radius
        self._patience_argument = patience
        self._task = None

    def reset(self, env, seed=None):
        """Binds the policy to the episode that ``env`` has just started (``seed`` is unused)."""
        task = env.unwrapped.task
        self._task = task
        self._view_radius = task.config.view_radius
        radius = self._sensor_radius_argument
        if radius is None:
            radius = task.config.sensor_radius
        self._radius = radius
        self._spacing = 2 * radius + 1
        self._patience = self._patience_argument or 2 * self._spacing + 4
        self._rows, self._cols = task.sensed().shape
        row, col = task.positions[0]
        self._lane = row
        self._lowest = self._highest = row  # the extreme lanes flown since the sweep started
        self._vertical = 1 if row < self._rows / 2 else -1
        self._horizontal = 1 if col < self._cols / 2 else -1
        self._approach_steps = 0  # steps since the distance to the lane last shrank
        self._approach_best = 0

    @property
    def lane(self):
        """The row the drone is flying or heading to."""
        return self._lane

    def _blocked(self, observation, move):
        v = self._view_radius
        return observation[LAND_CHANNEL, v + move[0], v + move[1]] > 0.5

    def _covers_edge(self, lane, direction):
        """Whether a lane at row ``lane`` already senses the map edge in ``direction``."""
        if direction > 0:
            return lane + self._radius >= self._rows - 1
        return lane - self._radius <= 0

    def _next_lane(self):
        for _ in range(2):
            extreme = self._highest if self._vertical > 0 else self._lowest
            if not self._covers_edge(extreme, self._vertical):
                lane = min(max(extreme + self._vertical * self._spacing, 0), self._rows - 1)
                self._lowest = min(self._lowest, lane)
                self._highest = max(self._highest, lane)
                return lane
            self._vertical = -self._vertical
        # Both edges swept: start over from the current lane.
        self._lowest = self._highest = self._lane
        lane = min(max(self._lane + self._vertical * self._spacing, 0), self._rows - 1)
        self._lowest = min(self._lowest, lane)
        self._highest = max(self._highest, lane)
        return lane

    def act(self, observation):
        if self._task is None:
            raise RuntimeError("LawnmowerPolicy.reset(env) must be called after env.reset()")
        row, _ = self._task.positions[0]
        distance = abs(self._lane - row)
        if distance < self._approach_best:
            self._approach_best = distance
            self._approach_steps = 0
        if distance and self._approach_steps >= self._patience:
            self._lane = row  # unreachable lane: sweep the row the drone is on instead
            self._lowest = min(self._lowest, row)
            self._highest = max(self._highest, row)
        if row == self._lane:
            self._approach_steps = 0
            ahead = (0, self._horizontal)
            if not self._blocked(observation, ahead):
                return _ACTION_OF_MOVE[ahead]
            self._horizontal = -self._horizontal
            self._lane = self._next_lane()
            self._approach_best = abs(self._lane - row)
            if self._lane == row:
                return _ACTION_OF_MOVE[(0, 0)]
        self._approach_steps += 1
        down = int(math.copysign(1, self._lane - row))
        for move in (
            (down, 0),
            (down, self._horizontal),
            (down, -self._horizontal),
            (0, self._horizontal),
            (0, -self._horizontal),
        ):
            if not self._blocked(observation, move):
                return _ACTION_OF_MOVE[move]
        return _ACTION_OF_MOVE[(0, 0)]


#: Observation channels the frontier searcher reads: the sensed concentration, the coarse belief,
#: the coarse sensed share and the drone's own block.
SENSED_CHANNEL, BELIEF_CHANNEL, COVERED_CHANNEL, OWN_BLOCK_CHANNEL = 1, 2, 3, 4
#: The eight moves ordered by how far each turns from a wanted move (index 1..8 of MOVES).
_TURNS = (0, 1, -1, 2, -2, 3, -3, 4)


class FrontierPolicy:
    """Frontier search on the observation alone: a baseline that sees what the agent sees.

    On the coarse map of the observation (the whole map in W x W blocks) it heads for the
    nearest block still mostly unsensed (sensed share below ``covered``) that touches a block
    where contamination was seen (the spill's frontier); before any contamination is seen, or
    when no such block is left, for the nearest mostly unsensed block. Within a block of its
    target it moves toward contamination its sensor shows beyond the footprint's centre. A move
    onto land (the land channel) is replaced by the nearest free turn of it; a target it does
    not reach within ``patience`` steps is given up for the episode.

    Not privileged: it reads neither the drone's cell nor the map, only the observation
    (channels 0 to 4). Deterministic: ties go to the first block in row-major order.

    Args:
        covered: a block with a sensed share below this is still to visit.
        patience: steps allowed to reach a target block; None gives 2 W.
    """

    def __init__(self, covered=0.5, patience=None):
        if not 0 < covered <= 1:
            raise ValueError(f"covered must lie in (0, 1], got {covered}")
        if patience is not None and patience < 1:
            raise ValueError(f"patience must be >= 1, got {patience}")
        self._covered = covered
        self._patience_argument = patience
        self._target = None
        self._given_up = set()
        self._steps_on_target = 0

    def reset(self, env=None, seed=None):
        """Forgets the last episode's targets (``env`` and ``seed`` are unused)."""
        self._target = None
        self._given_up = set()
        self._steps_on_target = 0

    def _choose_target(self, belief, covered, own):
        width = belief.shape[0]
        open_blocks = (covered < self._covered) & (~self._given_up_mask(width))
        seen = belief > 0
        frontier = open_blocks & self._touching(seen)
        for candidates in (frontier, open_blocks):
            rows, cols = np.nonzero(candidates)
            if rows.size:
                distance = np.maximum(np.abs(rows - own[0]), np.abs(cols - own[1]))
                k = int(np.argmin(distance))  # first of the nearest, in row-major order
                return int(rows[k]), int(cols[k])
        return None

    def _given_up_mask(self, width):
        mask = np.zeros((width, width), dtype=bool)
        for block in self._given_up:
            mask[block] = True
        return mask

    @staticmethod
    def _touching(mask):
        """Blocks that are in ``mask`` or have a neighbour (of eight) in it."""
        padded = np.pad(mask, 1)
        width = mask.shape[0]
        out = np.zeros_like(mask)
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                out |= padded[1 + dr : 1 + dr + width, 1 + dc : 1 + dc + width]
        return out

    def act(self, observation):
        observation = np.asarray(observation)
        width = observation.shape[1]
        view = width // 2
        own_flat = int(np.argmax(observation[OWN_BLOCK_CHANNEL]))
        own = divmod(own_flat, width)
        belief = observation[BELIEF_CHANNEL]
        covered = observation[COVERED_CHANNEL]
        patience = self._patience_argument or 2 * width

        if self._target is not None and (
            covered[self._target] >= self._covered or self._steps_on_target >= patience
        ):
            if covered[self._target] < self._covered:
                self._given_up.add(self._target)
            self._target = None
        if self._target is None:
            self._target = self._choose_target(belief, covered, own)
            self._steps_on_target = 0
        self._steps_on_target += 1

        if self._target is None:
            wanted = (0, 0)
        elif self._target == own:
            wanted = self._toward_contamination(observation[SENSED_CHANNEL], view)
        else:
            wanted = (
                int(np.sign(self._target[0] - own[0])),
                int(np.sign(self._target[1] - own[1])),
            )
        return self._free_move(observation, view, wanted)

    @staticmethod
    def _toward_contamination(sensed, view):
        rows, cols = np.nonzero(sensed > 0)
        if rows.size == 0:
            return (0, 0)
        return (int(np.sign(np.mean(rows) - view)), int(np.sign(np.mean(cols) - view)))

    @staticmethod
    def _free_move(observation, view, wanted):
        if wanted == (0, 0):
            return 0
        first = _ACTION_OF_MOVE[wanted]
        for turn in _TURNS:
            action = (first - 1 + turn) % 8 + 1
            move = MOVES[action]
            if observation[LAND_CHANNEL, view + move[0], view + move[1]] <= 0.5:
                return action
        return 0


def play(env, policy, episodes, seed):
    """Runs ``episodes`` episodes of ``policy`` on ``env``; episode k is reset with ``seed + k``.

    Returns one dict per episode: ``seed``, ``return`` (sum of rewards), ``coverage`` and ``iou``
    (the last step's ``info``) and ``length`` (steps). An episode ends when the env reports
    terminated or truncated.
    """
    if episodes < 1:
        raise ValueError(f"episodes must be >= 1, got {episodes}")
    played = []
    for k in range(episodes):
        episode_seed = seed + k
        observation, info = env.reset(seed=episode_seed)
        policy.reset(env, seed=episode_seed)
        total, length = 0.0, 0
        terminated = truncated = False
        while not (terminated or truncated):
            observation, reward, terminated, truncated, info = env.step(policy.act(observation))
            total += float(reward)
            length += 1
        played.append(
            {
                "seed": episode_seed,
                "return": total,
                "coverage": float(info["coverage"]),
                "iou": float(info["iou"]),
                "length": length,
            }
        )
    return played


def evaluate(env, policy, episodes, seed):
    """The means over ``play``'s episodes: ``return``, ``coverage``, ``iou`` and ``length``, and
    ``episodes``."""
    played = play(env, policy, episodes, seed)
    means = {
        key: float(np.mean([episode[key] for episode in played]))
        for key in ("return", "coverage", "iou", "length")
    }
    return {**means, "episodes": episodes}
