"""PPO on a benchmark level of kelvane, in one file: a small convolutional policy trained on the C++
vector env for a budget of env-steps, then scored on the level's training and held-out test maps,
with its most likely action (greedy) and with actions drawn from the policy (sampled), against
the lawnmower and random baselines.

Every hyperparameter is at the top of the file (a few can be changed from the command line). The
budget is counted in env-steps on every level, so that a run does not depend on the machine's
speed. A truncated episode (the task's step limit) is not an end of the return: the value of its
last observation, discounted once, is added to the truncated step's reward. The run is seeded:
the same seed, budget and thread counts give the same training on one machine (the learner's
floats may differ across machines; the env's do not). It writes into ``--out``:
``episodes.csv`` (every training episode: global step, wall time, return, length, final coverage
and IoU), ``updates.csv`` (per update: steps, env-steps per second with the learner, losses),
``evaluation.csv`` (the trained agent's episodes on the train and the test split, greedy and
sampled), ``scores.json`` (the evaluation and the throughput figures) and, with
``--tensorboard`` and the tensorboard package installed, TensorBoard logs.

For studies of the task itself, ``--config NAME=VALUE`` (repeated) changes the level's task
config, and ``--time-channel`` adds one observation plane, the share of the step limit still to
go. With ``--num-levels N`` the agent trains on the first N training maps and its train-split
evaluation plays those maps; the test split is always held out in full.

    pip install torch==2.13.0 && pip install '.[rl]'
    python examples/ppo_levels.py --env-id kelvane/SpillMap-Medium-v2 --seed 1 --out ppo-medium
"""

import argparse
import csv
import json
import math
import random
import time
from pathlib import Path

import gymnasium as gym
import kelvane_lab.envs  # noqa: F401  (registers the levels)
import numpy as np
import torch
from gymnasium.vector import AutoresetMode
from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv
from kelvane_lab.envs.baselines import LawnmowerPolicy, RandomPolicy, evaluate, play
from kelvane_lab.envs.suite import LEVELS, LEVELS_V2
from torch import nn
from torch.distributions.categorical import Categorical

# Hyperparameters.
ENV_ID = "kelvane/SpillMap-Easy-v2"
SEED = 1
TOTAL_STEPS = 500_000  # env-steps of training, the budget on every level
NUM_LEVELS = None  # distinct training levels (None: every level of the train split)
NUM_ENVS = 16
NUM_STEPS = 128  # steps per env between updates
ENV_THREADS = 2
TORCH_THREADS = 2
LEARNING_RATE = 5e-4
ANNEAL_LR = True  # linearly to 0 over the budget
GAMMA = 0.99
GAE_LAMBDA = 0.95
NUM_MINIBATCHES = 4
UPDATE_EPOCHS = 3
CLIP_COEF = 0.2
ENT_COEF = 0.01
VF_COEF = 0.5
MAX_GRAD_NORM = 0.5
EVAL_EPISODES = 100  # per split and action choice, episode k from seed k (train), 2**31 + k (test)
EVAL_SEED = 0  # the sampled evaluation's draws
ENV_ONLY_STEPS = 2000  # vector steps timed without the learner, for the throughput figure


ROOT_TWO = math.sqrt(2)


def level_of(env_id):
    """The suite's level behind a level id (``kelvane/SpillMap-Hard-v2``)."""
    kwargs = gym.spec(env_id).kwargs
    return {1: LEVELS, 2: LEVELS_V2}[kwargs["version"]][kwargs["level"]]


def parse_config(pairs):
    """``NAME=VALUE`` pairs as config overrides; VALUE is a number or true/false."""
    overrides = {}
    for pair in pairs:
        name, _, value = pair.partition("=")
        if value.lower() in ("true", "false"):
            overrides[name] = value.lower() == "true"
        else:
            overrides[name] = int(value) if value.lstrip("-").isdigit() else float(value)
    return overrides


def time_plane(shape, remaining):
    """An observation plane holding the share of the step limit still to go."""
    return np.full((1, *shape[1:]), remaining, dtype=np.float32)


class TimeChannel(gym.ObservationWrapper):
    """One env with the time plane after its observation's channels."""

    def __init__(self, env, limit):
        super().__init__(env)
        self.limit = limit
        self.steps = 0
        space = env.observation_space
        self.observation_space = gym.spaces.Box(0.0, 1.0, (space.shape[0] + 1, *space.shape[1:]))

    def reset(self, **kwargs):
        self.steps = 0
        return super().reset(**kwargs)

    def step(self, action):
        self.steps += 1
        return super().step(action)

    def observation(self, observation):
        remaining = max(0.0, 1.0 - self.steps / self.limit)
        return np.concatenate([observation, time_plane(observation.shape, remaining)])


class VectorTimeChannel(gym.vector.VectorWrapper):
    """The vector env (autoreset in the same step) with the time plane on every observation,
    the final observations of ended episodes included."""

    def __init__(self, envs, limit):
        super().__init__(envs)
        self.limit = limit
        self.steps = np.zeros(envs.num_envs, dtype=np.int64)
        space = envs.single_observation_space
        self.single_observation_space = gym.spaces.Box(
            0.0, 1.0, (space.shape[0] + 1, *space.shape[1:])
        )

    def with_time(self, observations):
        remaining = np.clip(1.0 - self.steps / self.limit, 0.0, 1.0).astype(np.float32)
        planes = np.broadcast_to(
            remaining[:, None, None, None], (len(remaining), 1, *observations.shape[2:])
        )
        return np.concatenate([observations, planes], axis=1)

    def reset(self, **kwargs):
        observations, infos = self.env.reset(**kwargs)
        self.steps[:] = 0
        return self.with_time(observations), infos

    def step(self, actions):
        observations, rewards, terminated, truncated, infos = self.env.step(actions)
        self.steps += 1
        ended = np.flatnonzero(terminated | truncated)
        if len(ended) and "final_obs" in infos:
            final = infos["final_obs"].copy()
            for k in ended:
                remaining = max(0.0, 1.0 - self.steps[k] / self.limit)
                final[k] = np.concatenate([final[k], time_plane(final[k].shape, remaining)])
            infos = {**infos, "final_obs": final}
        self.steps[ended] = 0
        return self.with_time(observations), rewards, terminated, truncated, infos


def make_env(args, split, num_levels=None):
    """The level's env on ``split``, with the study's config changes and time plane."""
    if not args.config and not args.time_channel:
        return gym.make(args.env_id, split=split, num_levels=num_levels)
    level = level_of(args.env_id)
    config = {**level.config, **parse_config(args.config)}
    env = SpillMapEnv(map=level.map_source(split, num_levels), **config)
    return TimeChannel(env, config["max_episode_steps"]) if args.time_channel else env


def make_training_envs(args):
    """The vector env of the training, with the study's config changes and time plane."""
    if not args.config and not args.time_channel:
        return gym.make_vec(
            args.env_id,
            num_envs=NUM_ENVS,
            num_threads=args.env_threads,
            autoreset_mode=AutoresetMode.SAME_STEP,
            num_levels=args.num_levels,
        )
    level = level_of(args.env_id)
    config = {**level.config, **parse_config(args.config)}
    envs = SpillMapVectorEnv(
        NUM_ENVS,
        map=level.map_source("train", args.num_levels),
        num_threads=args.env_threads,
        autoreset_mode=AutoresetMode.SAME_STEP,
        **config,
    )
    return VectorTimeChannel(envs, config["max_episode_steps"]) if args.time_channel else envs


def layer_init(layer, std=ROOT_TWO, bias=0.0):
    torch.nn.init.orthogonal_(layer.weight, std)
    torch.nn.init.constant_(layer.bias, bias)
    return layer


class Agent(nn.Module):
    """Three convolutions over the (C, W, W) observation, one hidden layer, policy and value."""

    def __init__(self, observation_shape, actions):
        super().__init__()
        channels, height, width = observation_shape
        flat = 64 * math.ceil(height / 4) * math.ceil(width / 4)
        self.network = nn.Sequential(
            layer_init(nn.Conv2d(channels, 32, 3, padding=1)),
            nn.ReLU(),
            layer_init(nn.Conv2d(32, 64, 3, stride=2, padding=1)),
            nn.ReLU(),
            layer_init(nn.Conv2d(64, 64, 3, stride=2, padding=1)),
            nn.ReLU(),
            nn.Flatten(),
            layer_init(nn.Linear(flat, 256)),
            nn.ReLU(),
        )
        self.actor = layer_init(nn.Linear(256, actions), std=0.01)
        self.critic = layer_init(nn.Linear(256, 1), std=1.0)

    def value(self, x):
        return self.critic(self.network(x))

    def action_and_value(self, x, action=None):
        hidden = self.network(x)
        distribution = Categorical(logits=self.actor(hidden))
        if action is None:
            action = distribution.sample()
        return action, distribution.log_prob(action), distribution.entropy(), self.critic(hidden)


class GreedyPolicy:
    """The trained agent's most likely action, in the baselines' policy form."""

    def __init__(self, agent):
        self.agent = agent

    def reset(self, env=None, seed=None):
        pass

    def logits(self, observation):
        with torch.no_grad():
            return self.agent.actor(self.agent.network(torch.as_tensor(observation)[None]))[0]

    def act(self, observation):
        return int(self.logits(observation).argmax())


class SampledPolicy(GreedyPolicy):
    """Actions drawn from the trained agent's distribution; each episode's draws are seeded with
    ``EVAL_SEED`` and the episode's reset seed, so that an evaluation repeats."""

    def __init__(self, agent):
        super().__init__(agent)
        self.generator = torch.Generator()

    def reset(self, env=None, seed=None):
        self.generator.manual_seed(EVAL_SEED * 2**32 + (0 if seed is None else seed))

    def act(self, observation):
        probabilities = torch.softmax(self.logits(observation), dim=-1)
        return int(torch.multinomial(probabilities, 1, generator=self.generator))


#: The evaluation's two ways of acting.
EVALUATED = {"greedy": GreedyPolicy, "sampled": SampledPolicy}


def env_only_throughput(env_id, num_envs, threads, steps, seed):
    """Env-steps per second of the vector env alone, random actions."""
    envs = gym.make_vec(env_id, num_envs=num_envs, num_threads=threads)
    envs.reset(seed=seed)
    actions = np.random.default_rng(seed).integers(0, 9, size=(steps, num_envs))
    began = time.perf_counter()
    for k in range(steps):
        envs.step(actions[k])
    rate = steps * num_envs / (time.perf_counter() - began)
    envs.close()
    return rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--env-id", default=ENV_ID)
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--total-steps", type=int, default=TOTAL_STEPS)
    parser.add_argument("--env-threads", type=int, default=ENV_THREADS)
    parser.add_argument("--torch-threads", type=int, default=TORCH_THREADS)
    parser.add_argument("--num-levels", type=int, default=NUM_LEVELS)
    parser.add_argument("--eval-episodes", type=int, default=EVAL_EPISODES)
    parser.add_argument("--eval-offset", type=int, default=0, help="first evaluation episode")
    parser.add_argument("--out", type=Path, default=Path("ppo-levels"))
    parser.add_argument(
        "--config", action="append", default=[], metavar="NAME=VALUE",
        help="change the level's task config (studies of the task)",
    )  # fmt: skip
    parser.add_argument(
        "--time-channel", action="store_true",
        help="add the share of the step limit still to go as an observation plane",
    )  # fmt: skip
    parser.add_argument("--tensorboard", action="store_true")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)

    random.seed(args.seed)
    rng = np.random.default_rng(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.torch_threads)
    writer = None
    if args.tensorboard:
        from torch.utils.tensorboard import SummaryWriter

        writer = SummaryWriter(str(args.out / "tensorboard"))

    envs = make_training_envs(args)
    envs = gym.wrappers.vector.RecordEpisodeStatistics(envs)
    observation_shape = envs.single_observation_space.shape
    agent = Agent(observation_shape, envs.single_action_space.n)
    optimizer = torch.optim.Adam(agent.parameters(), lr=LEARNING_RATE, eps=1e-5)

    batch = NUM_ENVS * NUM_STEPS
    minibatch = batch // NUM_MINIBATCHES
    observations = torch.zeros((NUM_STEPS, NUM_ENVS, *observation_shape))
    actions = torch.zeros((NUM_STEPS, NUM_ENVS), dtype=torch.long)
    log_probs = torch.zeros((NUM_STEPS, NUM_ENVS))
    rewards = torch.zeros((NUM_STEPS, NUM_ENVS))
    dones = torch.zeros((NUM_STEPS, NUM_ENVS))
    values = torch.zeros((NUM_STEPS, NUM_ENVS))

    episodes_file = open(args.out / "episodes.csv", "w", newline="")
    episodes_csv = csv.writer(episodes_file)
    episodes_csv.writerow(["global_step", "seconds", "return", "length", "coverage", "iou"])
    updates_file = open(args.out / "updates.csv", "w", newline="")
    updates_csv = csv.writer(updates_file)
    updates_csv.writerow(
        ["update", "global_step", "seconds", "steps_per_second", "policy_loss", "value_loss",
         "entropy"]
    )  # fmt: skip

    observation, _ = envs.reset(seed=args.seed)
    next_observation = torch.as_tensor(observation)
    next_done = torch.zeros(NUM_ENVS)
    global_step = 0
    began = time.perf_counter()
    update = 0
    while global_step < args.total_steps:
        update += 1
        if ANNEAL_LR:
            spent = min(1.0, global_step / args.total_steps)
            optimizer.param_groups[0]["lr"] = LEARNING_RATE * (1.0 - spent)
        for step in range(NUM_STEPS):
            global_step += NUM_ENVS
            observations[step] = next_observation
            dones[step] = next_done
            with torch.no_grad():
                action, log_prob, _, value = agent.action_and_value(next_observation)
            values[step] = value.flatten()
            actions[step] = action
            log_probs[step] = log_prob
            observation, reward, terminated, truncated, infos = envs.step(action.numpy())
            rewards[step] = torch.as_tensor(reward, dtype=torch.float32)
            # Bootstrapping on truncation: the return goes on past the step limit, so the value
            # of the episode's last observation stands in for it (a terminated episode's ends).
            cut = np.flatnonzero(truncated & ~terminated)
            if len(cut):
                last = torch.as_tensor(np.stack([infos["final_obs"][k] for k in cut]))
                with torch.no_grad():
                    rewards[step, cut] += GAMMA * agent.value(last).flatten()
            next_observation = torch.as_tensor(observation)
            next_done = torch.as_tensor(terminated | truncated, dtype=torch.float32)
            if "episode" in infos:
                ended = np.flatnonzero(infos["_episode"])
                final = infos.get("final_info", {})
                for k in ended:
                    row = [
                        global_step,
                        round(time.perf_counter() - began, 3),
                        float(infos["episode"]["r"][k]),
                        int(infos["episode"]["l"][k]),
                        float(final["coverage"][k]) if "coverage" in final else "",
                        float(final["iou"][k]) if "iou" in final else "",
                    ]
                    episodes_csv.writerow(row)
                    if writer is not None:
                        writer.add_scalar("charts/episodic_return", row[2], global_step)
                        writer.add_scalar("charts/coverage", row[4] or 0.0, global_step)

        # Generalised advantage estimation.
        with torch.no_grad():
            next_value = agent.value(next_observation).flatten()
            advantages = torch.zeros_like(rewards)
            last = torch.zeros(NUM_ENVS)
            for t in reversed(range(NUM_STEPS)):
                if t == NUM_STEPS - 1:
                    not_done, following = 1.0 - next_done, next_value
                else:
                    not_done, following = 1.0 - dones[t + 1], values[t + 1]
                delta = rewards[t] + GAMMA * following * not_done - values[t]
                last = delta + GAMMA * GAE_LAMBDA * not_done * last
                advantages[t] = last
            returns = advantages + values

        flat_observations = observations.reshape((-1, *observation_shape))
        flat_actions = actions.reshape(-1)
        flat_log_probs = log_probs.reshape(-1)
        flat_advantages = advantages.reshape(-1)
        flat_returns = returns.reshape(-1)
        order = np.arange(batch)
        for _ in range(UPDATE_EPOCHS):
            rng.shuffle(order)
            for start in range(0, batch, minibatch):
                index = order[start : start + minibatch]
                _, new_log_prob, entropy, new_value = agent.action_and_value(
                    flat_observations[index], flat_actions[index]
                )
                ratio = (new_log_prob - flat_log_probs[index]).exp()
                advantage = flat_advantages[index]
                advantage = (advantage - advantage.mean()) / (advantage.std() + 1e-8)
                policy_loss = torch.max(
                    -advantage * ratio,
                    -advantage * torch.clamp(ratio, 1 - CLIP_COEF, 1 + CLIP_COEF),
                ).mean()
                value_loss = 0.5 * ((new_value.flatten() - flat_returns[index]) ** 2).mean()
                entropy_loss = entropy.mean()
                loss = policy_loss - ENT_COEF * entropy_loss + VF_COEF * value_loss
                optimizer.zero_grad()
                loss.backward()
                nn.utils.clip_grad_norm_(agent.parameters(), MAX_GRAD_NORM)
                optimizer.step()

        seconds = time.perf_counter() - began
        rate = global_step / seconds
        updates_csv.writerow(
            [update, global_step, round(seconds, 3), round(rate, 1), policy_loss.item(),
             value_loss.item(), entropy_loss.item()]
        )  # fmt: skip
        if writer is not None:
            writer.add_scalar("charts/steps_per_second", rate, global_step)
            writer.add_scalar("losses/value_loss", value_loss.item(), global_step)
        episodes_file.flush()
        updates_file.flush()
    training_seconds = time.perf_counter() - began
    envs.close()
    episodes_file.close()
    updates_file.close()
    torch.save(agent.state_dict(), args.out / "agent.pt")

    # The agent on both splits, episode by episode (the test split's levels are held out),
    # greedy and sampled.
    scores = {}
    with open(args.out / "evaluation.csv", "w", newline="") as file:
        evaluation = csv.writer(file)
        evaluation.writerow(["actions", "split", "seed", "return", "coverage", "iou", "length"])
        for actions, policy in EVALUATED.items():
            for split, first in (("train", 0), ("test", 2**31)):
                env = make_env(args, split, args.num_levels if split == "train" else None)
                episodes = play(env, policy(agent), args.eval_episodes, first + args.eval_offset)
                for episode in episodes:
                    evaluation.writerow([actions, split, *episode.values()])
                if split == "test":
                    scores[f"ppo_{actions}"] = {
                        **{
                            key: float(np.mean([episode[key] for episode in episodes]))
                            for key in ("return", "coverage", "iou", "length")
                        },
                        "episodes": args.eval_episodes,
                    }
    # The held-out test maps: the same episodes for every policy.
    test = make_env(args, "test")
    seed = 2**31 + args.eval_offset
    scores["lawnmower"] = evaluate(test, LawnmowerPolicy(), args.eval_episodes, seed)
    scores["random"] = evaluate(
        test, RandomPolicy(test.action_space, seed=0), args.eval_episodes, seed
    )
    summary = {
        "env_id": args.env_id,
        "config": parse_config(args.config),
        "time_channel": args.time_channel,
        "num_levels": args.num_levels,
        "seed": args.seed,
        "training_steps": global_step,
        "training_seconds": round(training_seconds, 1),
        "training_steps_per_second": round(global_step / training_seconds, 1),
        "env_threads": args.env_threads,
        "torch_threads": args.torch_threads,
        "env_only_steps_per_second": round(
            env_only_throughput(args.env_id, NUM_ENVS, args.env_threads, ENV_ONLY_STEPS, args.seed),
            1,
        ),
        "test_scores": scores,
    }
    (args.out / "scores.json").write_text(json.dumps(summary, indent=2) + "\n")
    print(json.dumps(summary, indent=2))
    if writer is not None:
        writer.close()


if __name__ == "__main__":
    main()
