"""Registration of kelvane_lab's environments with Gymnasium."""

SPILL_MAP_ID = "kelvane/SpillMap-v0"


def register_environments() -> None:
    """Registers ``kelvane/SpillMap-v0`` once; does nothing when Gymnasium is not installed.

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
