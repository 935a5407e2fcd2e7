"""Scores of the benchmark's levels: random moves, the lawnmower, the frontier searcher and PPO,
each over several runs, on the levels' training and held-out test maps, with interquartile means
and stratified-bootstrap confidence intervals (rliable).

    python benchmarks/level_scores.py run --jobs 8   # hours: five PPO trainings a level
    python benchmarks/level_scores.py table          # the table and its plot from the runs
    python benchmarks/level_scores.py curves         # the trainings' learning curves
    python benchmarks/level_scores.py compare        # v1 against v2 and its studies

``--version`` picks the levels' version (2, the default, or 1). ``run`` writes one CSV per run
into ``benchmarks/results/levels-v2/LEVEL/POLICY-runK.csv`` (v1: ``benchmarks/results/levels``;
one row per episode: split, seed, return, coverage, IoU, length). Run k of every policy plays the
same episodes: reset seeds ``k * episodes`` onward on the train split and ``2**31 + k *
episodes`` onward on the test split. PPO's run k is a training of ``examples/ppo_levels.py`` with
seed ``k + 1`` for 500,000 env-steps on every level (its logs beside the CSVs, in
``ppo-runK/``), ``--jobs`` of them at once with one env and one torch thread each; it is scored
with its most likely action (``ppo-greedy-runK.csv``) and with sampled actions
(``ppo-sampled-runK.csv``). ``collect`` writes those two CSVs from the trainings that have
finished (``run`` does it as each ends). The baselines do not train, and their runs differ only by
their episodes (and random's seed). v1's committed PPO runs came from the recipe's earlier form:
greedy evaluation only (``ppo-runK.csv``), Easy's budget 10 minutes of wall time, the others'
500,000 env-steps.

``table`` scores each run by its mean final coverage on a level, normalised per level and split
so that random moves score 0 and the lawnmower 1, and aggregates over runs and levels: the
interquartile mean with a 95 % stratified-bootstrap interval (levels as strata), for the train
and the test split side by side (the difference is the generalisation gap). It prints the table
in Markdown and draws ``docs/images/level_scores.png``. Needs the ``scores`` dependency group
(``pip install --group scores``: rliable, with pandas below 3, under which its arch does not
import).
"""

import argparse
import csv
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
# Each version's results and plot.
RESULTS = {
    1: ROOT / "benchmarks" / "results" / "levels",
    2: ROOT / "benchmarks" / "results" / "levels-v2",
}
PLOTS = {
    1: ROOT / "docs" / "images" / "level_scores.png",
    2: ROOT / "docs" / "images" / "level_scores_v2.png",
}
LEVELS = ("Easy", "Medium", "Hard", "Coast")
BASELINES = ("random", "lawnmower", "frontier")
# PPO's evaluations of each version: v1's runs were scored greedy only.
PPO_POLICIES = {1: ("ppo",), 2: ("ppo-greedy", "ppo-sampled")}
SPLITS = {"train": 0, "test": 2**31}
FIELDS = ("split", "seed", "return", "coverage", "iou", "length")
# PPO's budget on each level, in env-steps (--total-steps replaces it): Hard's episodes are 500
# steps long, so that 500,000 env-steps are only a thousand of them.
PPO_STEPS = {"Easy": 500_000, "Medium": 500_000, "Hard": 1_000_000, "Coast": 500_000}
# Studies of v2's task and training, each in its own folder of STUDIES_ROOT: the recipe's extra
# arguments, the budget on every level and the number of training maps (None: all of them).
STUDIES_ROOT = ROOT / "benchmarks" / "results" / "levels-v2-studies"
STUDIES = {
    # The step cost kept (with the time still to go in the observation, and truncation
    # bootstrapped), against v2's dropping it: the same 500,000 env-steps on every level.
    "step-cost-time": {
        "arguments": ("--config", "step_cost=0.01", "--time-channel"),
        "total_steps": 500_000,
        "num_levels": None,
    },
    # v2 without the sensed-cells channel (the coverage reward alone).
    "no-sensed-channel": {
        "arguments": ("--config", "sensed_channel=false"),
        "total_steps": 500_000,
        "num_levels": None,
    },
    # v2 at 500,000 env-steps on Hard too (the headline's Hard budget is 1,000,000).
    "v2-500k": {"arguments": (), "total_steps": 500_000, "num_levels": None},
    # 200 training maps: the generalisation gap between the train and the test split.
    "num-levels-200": {"arguments": (), "total_steps": None, "num_levels": 200},
}
# Each level's step limit: the trainings of the longest episodes start first.
LEVEL_STEPS = {"Easy": 200, "Medium": 300, "Hard": 500, "Coast": 300}


def baseline(name, env, run):
    from kelvane_lab.envs.baselines import FrontierPolicy, LawnmowerPolicy, RandomPolicy

    if name == "random":
        return RandomPolicy(env.action_space, seed=run)
    return LawnmowerPolicy() if name == "lawnmower" else FrontierPolicy()


def run_baselines(level, version, runs, episodes, results, num_levels=None):
    import gymnasium as gym
    import kelvane_lab.envs  # noqa: F401  (registers the levels)
    from kelvane_lab.envs.baselines import play

    for name in BASELINES:
        for run in range(runs):
            path = results / level / f"{name}-run{run}.csv"
            path.parent.mkdir(parents=True, exist_ok=True)
            with path.open("w", newline="") as file:
                writer = csv.writer(file)
                writer.writerow(FIELDS)
                for split, first in SPLITS.items():
                    env = gym.make(
                        f"kelvane/SpillMap-{level}-v{version}",
                        split=split,
                        num_levels=num_levels if split == "train" else None,
                    )
                    policy = baseline(name, env, run)
                    for episode in play(env, policy, episodes, first + run * episodes):
                        writer.writerow([split, *episode.values()])
            print(f"wrote {path}")


def train_ppo(level, version, run, episodes, results, total_steps, extra=()):
    """One training (run ``run``), then its evaluation CSVs; ``extra``: the recipe's further
    arguments."""
    out = results / level / f"ppo-run{run}"
    out.mkdir(parents=True, exist_ok=True)
    arguments = [
        sys.executable, str(ROOT / "examples" / "ppo_levels.py"),
        "--env-id", f"kelvane/SpillMap-{level}-v{version}", "--seed", str(run + 1),
        "--total-steps", str(total_steps), "--env-threads", "1", "--torch-threads", "1",
        "--eval-episodes", str(episodes),
        "--eval-offset", str(run * episodes), "--out", str(out), *extra,
    ]  # fmt: skip
    with (out / "log.txt").open("w") as log:
        subprocess.run(arguments, check=True, stdout=log, stderr=subprocess.STDOUT)
    collect_run(out)


def collect_run(out):
    """``ppo-greedy-runK.csv`` and ``ppo-sampled-runK.csv`` from a finished training in ``out``
    (``ppo-runK``): its evaluation's rows of each way of acting."""
    with (out / "evaluation.csv").open() as file:
        rows = list(csv.DictReader(file))
    for actions in ("greedy", "sampled"):
        path = out.parent / (out.name.replace("ppo-", f"ppo-{actions}-") + ".csv")
        with path.open("w", newline="") as file:
            writer = csv.writer(file)
            writer.writerow(FIELDS)
            for row in rows:
                if row["actions"] == actions:
                    writer.writerow([row[field] for field in FIELDS])
        print(f"wrote {path}")


def run_ppo(levels, version, runs, episodes, results, total_steps, jobs, extra=()):
    """Trains run k of each level for k in ``runs`` (a range or a list); ``total_steps``: the
    budget of every level (None: each level's own)."""
    # The longest episodes first, so that the last trainings to start are the short ones.
    order = sorted(levels, key=lambda level: -LEVEL_STEPS.get(level, 0))
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [
            pool.submit(
                train_ppo,
                *(level, version, run, episodes, results),
                *(total_steps or PPO_STEPS[level], extra),
            )
            for run in runs
            for level in order
        ]
        for future in futures:
            future.result()


def collect(results):
    for out in sorted(results.glob("*/ppo-run*")):
        if out.is_dir() and (out / "scores.json").is_file():
            collect_run(out)


def read_runs(results, level, policy, fallback=None):
    """Mean final coverage of each run on each split: {split: [run means]}, from ``fallback``'s
    runs where ``results`` has none of the policy (a study's baselines)."""
    means = {split: [] for split in SPLITS}
    paths = sorted((results / level).glob(f"{policy}-run*.csv"))
    if not paths and fallback is not None and policy in BASELINES:
        paths = sorted((fallback / level).glob(f"{policy}-run*.csv"))
    for path in paths:
        with path.open() as file:
            rows = list(csv.DictReader(file))
        for split in SPLITS:
            means[split].append(
                np.mean([float(r["coverage"]) for r in rows if r["split"] == split])
            )
    return means


def table(results, plot, version, fallback=None):
    from rliable import library as rly
    from rliable import metrics

    policies = (*BASELINES, *PPO_POLICIES[version])
    levels = [level for level in LEVELS if (results / level).is_dir()]
    if not levels:
        sys.exit(f"no runs under {results}: run `python benchmarks/level_scores.py run` first")
    coverage = {
        (level, policy): read_runs(results, level, policy, fallback)
        for level in levels
        for policy in policies
    }
    lines = ["| policy | train IQM [95 % CI] | test IQM [95 % CI] | runs |", "|---|---|---|---|"]
    estimates = {}
    for split in SPLITS:
        scores = {}
        for policy in policies:
            runs = min(len(coverage[(level, policy)][split]) for level in levels)
            if runs == 0:
                continue
            columns = []
            for level in levels:
                low = np.mean(coverage[(level, "random")][split])
                high = np.mean(coverage[(level, "lawnmower")][split])
                values = np.array(coverage[(level, policy)][split][:runs])
                columns.append((values - low) / (high - low))
            scores[policy] = np.stack(columns, axis=1)  # runs x levels
        iqm = lambda x: np.array([metrics.aggregate_iqm(x)])  # noqa: E731
        # rliable's bootstrap draws from NumPy's global generator (its random_state no longer
        # reaches arch's resampling): seeded, so that the table repeats.
        np.random.seed(0)  # noqa: NPY002
        points, intervals = rly.get_interval_estimates(scores, iqm, reps=5000)
        estimates[split] = (scores, points, intervals)
    for policy in policies:
        cells = []
        for split in SPLITS:
            scores, points, intervals = estimates[split]
            if policy not in scores:
                cells.append("")
                continue
            low, high = intervals[policy][:, 0]
            cells.append(f"{points[policy][0]:.2f} [{low:.2f}, {high:.2f}]")
        runs = len(estimates["test"][0].get(policy, []))
        lines.append(f"| {policy} | {cells[0]} | {cells[1]} | {runs} |")
    # Per level: the test split's normalised scores with their intervals (an aggregate IQM over
    # levels trims a policy's best and worst levels, so it can hide where a policy excels), from
    # every run of the level (the aggregate takes as many runs of each level as the level with
    # the fewest has; "(n runs)" marks a policy with fewer runs than the random baseline).
    lines += ["", "| level (test maps) | " + " | ".join(policies) + " |"]
    lines.append("|---|" + "---|" * len(policies))
    for level in levels:
        low = np.mean(coverage[(level, "random")]["test"])
        high = np.mean(coverage[(level, "lawnmower")]["test"])
        per_level = {
            policy: ((np.array(coverage[(level, policy)]["test"]) - low) / (high - low))[:, None]
            for policy in policies
            if coverage[(level, policy)]["test"]
        }
        np.random.seed(0)  # noqa: NPY002
        points, intervals = rly.get_interval_estimates(per_level, iqm, reps=5000)
        cells = []
        full = len(per_level["random"])
        for policy in policies:
            if policy not in points:
                cells.append("")
                continue
            low, high = intervals[policy][:, 0]
            count = len(per_level[policy])
            runs = f" ({count} runs)" if count < full else ""
            cells.append(f"{points[policy][0]:.2f} [{low:.2f}, {high:.2f}]{runs}")
        lines.append(f"| {level} | " + " | ".join(cells) + " |")
    lines += ["", "| level | " + " | ".join(f"{p} train / test" for p in policies) + " |"]
    lines.append("|---|" + "---|" * len(policies))
    for level in levels:
        cells = []
        for policy in policies:
            means = coverage[(level, policy)]
            if not means["test"]:
                cells.append("")
                continue
            cells.append(f"{np.mean(means['train']):.3f} / {np.mean(means['test']):.3f}")
        lines.append(f"| {level} | " + " | ".join(cells) + " |")
    print("\n".join(lines))
    draw(estimates, plot, policies)


def draw(estimates, plot, policies):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, 2, figsize=(8, 2.6), sharex=True, sharey=True)
    for ax, split in zip(axes, SPLITS, strict=True):
        _, points, intervals = estimates[split]
        names = [p for p in policies if p in points]
        for row, name in enumerate(names):
            low, high = intervals[name][:, 0]
            ax.plot([low, high], [row, row], color="tab:blue", linewidth=6, alpha=0.5)
            ax.plot(points[name][0], row, "k|", markersize=14)
        ax.set_yticks(range(len(names)), names)
        ax.axvline(0, color="grey", linewidth=0.5)
        ax.axvline(1, color="grey", linewidth=0.5, linestyle="--")
        ax.set_title(f"{split} maps")
    figure.supxlabel("IQM of normalised coverage over runs and levels (random 0, lawnmower 1)")
    figure.tight_layout()
    plot.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(plot, dpi=120)
    print(f"wrote {plot}")


def level_iqm(results, level, policy, fallback=None):
    """A policy's normalised test-split IQM on one level over its runs, with the 95 %
    bootstrap interval, and the number of runs; None without runs."""
    from rliable import library as rly
    from rliable import metrics

    means = read_runs(results, level, policy, fallback)["test"]
    if not means:
        return None
    low = np.mean(read_runs(results, level, "random", fallback)["test"])
    high = np.mean(read_runs(results, level, "lawnmower", fallback)["test"])
    scores = {policy: ((np.array(means) - low) / (high - low))[:, None]}
    np.random.seed(0)  # noqa: NPY002
    iqm = lambda x: np.array([metrics.aggregate_iqm(x)])  # noqa: E731
    points, intervals = rly.get_interval_estimates(scores, iqm, reps=5000)
    return points[policy][0], *intervals[policy][:, 0], len(means)


#: The variants that ``compare`` sets side by side: a name, the results (with the baselines that
#: normalise them), the policy's CSVs, and for v2 at 500,000 env-steps Hard's runs of that budget.
COMPARED = (
    ("v1 (greedy; the recipe's earlier form)", RESULTS[1], "ppo", None),
    ("v2 without the sensed channel", STUDIES_ROOT / "no-sensed-channel", "ppo-sampled", None),
    ("v2 with step cost 0.01 and time plane", STUDIES_ROOT / "step-cost-time", "ppo-sampled", None),
    ("v2 (greedy)", RESULTS[2], "ppo-greedy", {"Hard": STUDIES_ROOT / "v2-500k"}),
    ("v2", RESULTS[2], "ppo-sampled", {"Hard": STUDIES_ROOT / "v2-500k"}),
)


def compare():
    """The per-level test IQM of PPO at 500,000 env-steps on v1 and on v2 and its studies (the
    causes of v1's failure), in Markdown."""
    names = [name for name, *_ in COMPARED]
    lines = ["| level | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for level in LEVELS:
        cells = []
        for _, results, policy, instead in COMPARED:
            version = 1 if results == RESULTS[1] else 2
            where = (instead or {}).get(level, results)
            found = level_iqm(where, level, policy, RESULTS[version])
            if found is None:
                cells.append("")
                continue
            point, low, high, runs = found
            cells.append(f"{point:.2f} [{low:.2f}, {high:.2f}] ({runs})")
        lines.append(f"| {level} | " + " | ".join(cells) + " |")
    print("\n".join(lines))


def curves(results, plot, fallback=None, bins=25):
    """Learning curves: each training's final coverage of its training episodes against
    env-steps (the mean of each of ``bins`` equal spans of the budget), per level, with the
    baselines' train-split coverage as reference lines."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    levels = [level for level in LEVELS if sorted((results / level).glob("ppo-run*/episodes.csv"))]
    if not levels:
        sys.exit(f"no trainings under {results}")
    figure, axes = plt.subplots(1, len(levels), figsize=(3.2 * len(levels), 2.8), squeeze=False)
    for ax, level in zip(axes[0], levels, strict=True):
        for path in sorted((results / level).glob("ppo-run*/episodes.csv")):
            with path.open() as file:
                rows = [(int(r["global_step"]), float(r["coverage"])) for r in csv.DictReader(file)]
            steps = np.array([step for step, _ in rows])
            coverage = np.array([value for _, value in rows])
            edges = np.linspace(0, steps.max(), bins + 1)
            which = np.clip(np.searchsorted(edges, steps, side="right") - 1, 0, bins - 1)
            means = [
                coverage[which == k].mean() if (which == k).any() else np.nan for k in range(bins)
            ]
            ax.plot((edges[:-1] + edges[1:]) / 2, means, linewidth=1, label=path.parent.name)
        for name, style in (("lawnmower", "--"), ("random", ":"), ("frontier", "-.")):
            means = read_runs(results, level, name, fallback)["train"]
            if means:
                ax.axhline(np.mean(means), color="grey", linestyle=style, linewidth=1, label=name)
        ax.set_title(level)
        ax.set_xlabel("env-steps")
        ax.ticklabel_format(axis="x", style="sci", scilimits=(0, 0))
    axes[0][0].set_ylabel("final coverage (training episodes)")
    axes[0][-1].legend(fontsize=6, loc="lower right")
    figure.tight_layout()
    plot.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(plot, dpi=120)
    print(f"wrote {plot}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=("run", "collect", "table", "curves", "compare"))
    parser.add_argument("--version", type=int, default=2, choices=sorted(RESULTS))
    parser.add_argument("--levels", nargs="+", default=list(LEVELS), choices=LEVELS)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument(
        "--run-ids", type=int, nargs="+", help="PPO: train only these runs (0 .. runs - 1)"
    )
    parser.add_argument("--episodes", type=int, default=100)
    parser.add_argument(
        "--total-steps", type=int, help="env-steps per training (default: each level's budget)"
    )
    parser.add_argument(
        "--study", choices=sorted(STUDIES), help=f"a study of v2, in {STUDIES_ROOT.name}/STUDY"
    )
    parser.add_argument("--jobs", type=int, default=1, help="trainings at once")
    parser.add_argument("--skip-ppo", action="store_true")
    parser.add_argument("--skip-baselines", action="store_true")
    parser.add_argument("--results", type=Path, help="default: the version's folder")
    parser.add_argument("--plot", type=Path, help="default: the version's plot")
    args = parser.parse_args()
    study = STUDIES.get(args.study, {"arguments": (), "total_steps": None, "num_levels": None})
    if args.study is not None:
        args.version = 2
    default = RESULTS[args.version] if args.study is None else STUDIES_ROOT / args.study
    results = default if args.results is None else args.results
    default_plot = PLOTS[args.version]
    if args.study is not None:
        default_plot = default_plot.with_name(f"level_scores_{args.study.replace('-', '_')}.png")
    plot = default_plot if args.plot is None else args.plot
    if args.command == "compare":
        compare()
        return
    if args.command == "curves":
        curves(
            results,
            plot.with_name(plot.name.replace("level_scores", "level_curves")),
            None if args.study is None else RESULTS[2],
        )
        return
    if args.command == "table":
        # A study without baselines of its own is normalised by the version's.
        table(results, plot, args.version, None if args.study is None else RESULTS[2])
        return
    if args.command == "collect":
        collect(results)
        return
    if not args.skip_baselines:
        for level in args.levels:
            run_baselines(
                level, args.version, args.runs, args.episodes, results, study["num_levels"]
            )
    if not args.skip_ppo:
        runs = range(args.runs) if args.run_ids is None else args.run_ids
        extra = list(study["arguments"])
        if study["num_levels"] is not None:
            extra += ["--num-levels", str(study["num_levels"])]
        run_ppo(
            args.levels, args.version, runs, args.episodes, results,
            args.total_steps or study["total_steps"], args.jobs, extra,
        )  # fmt: skip


if __name__ == "__main__":
    main()
