"""Registration of kelvane_lab's environments with Gymnasium."""

SPILL_MAP_ID = "kelvane/SpillMap-v0"


def register_environments() -> None:
    """Registers ``kelvane/SpillMap-v0`` and the benchmark's single-drone levels
    (``kelvane_lab.envs.suite``: ``kelvane/SpillMap-Easy-v1``, ``kelvane/SpillMap-Easy-v2`` and
    the others) once; does nothing when Gymnasium is not installed.

    The task truncates its episodes itself (config ``max_episode_steps``, default 400), so the
    registration sets no ``max_episode_steps`` and ``gym.make`` adds no ``TimeLimit`` wrapper.
    ``gym.make_vec`` builds ``SpillMapVectorEnv`` (the envs stepped together in C++), its
    ``vector_entry_point``.
    """
    try:
        import gymnasium
    except ImportError:
        return
    if SPILL_MAP_ID in gymnasium.registry:
        return
    gymnasium.register(
        id=SPILL_MAP_ID,
        entry_point="kelvane_lab.envs.spill_map:SpillMapEnv",
        vector_entry_point="kelvane_lab.envs.spill_map_vector:SpillMapVectorEnv",
        max_episode_steps=None,
    )
    from kelvane_lab.envs.suite import ALL_LEVELS

    for level in ALL_LEVELS:
        if level.n_agents > 1:
            continue
        gymnasium.register(
            id=level.id,
            entry_point="kelvane_lab.envs.suite:level_env",
            vector_entry_point="kelvane_lab.envs.suite:level_vector_env",
            max_episode_steps=None,
            kwargs={"level": level.name, "version": level.version},
        )
