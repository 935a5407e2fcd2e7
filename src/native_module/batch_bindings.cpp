// kelvane_lab._native.SpillMapBatch: N spill-map tasks stepped by a thread pool (SpillMapBatch).
// Arguments are checked and copied under the GIL before any env changes; the tasks run with the
// GIL released; the results are then copied out of the batch's buffers into new arrays owned by
// the caller (a step's observations by the threads that step the envs, into an array made
// before), so no returned array is changed by a later call. A mutex held from the work to the
// end of the copy serialises calls from several Python threads.

#include "native_module/bindings.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "envs/spill_map_async.hpp"
#include "envs/spill_map_batch.hpp"

namespace py = pybind11;

namespace {

// Matching is exact and case-sensitive. Both classes call this in their constructors' initializer
// lists, so an unknown name raises ValueError in Python and no batch object comes into being.
SpillMapAutoreset autoreset_mode(const std::string& name) {
  if (name == "NextStep") return SpillMapAutoreset::next_step;
  if (name == "SameStep") return SpillMapAutoreset::same_step;
  if (name == "Disabled") return SpillMapAutoreset::disabled;
  throw py::value_error("autoreset must be 'NextStep', 'SameStep' or 'Disabled', got '" + name +
                        "'");
}

// The inverse of autoreset_mode: the strings must stay identical in both, so that the value read
// from the autoreset property can be passed back to a constructor.
std::string autoreset_name(SpillMapAutoreset mode) {
  switch (mode) {
    case SpillMapAutoreset::next_step:
      return "NextStep";
    case SpillMapAutoreset::same_step:
      return "SameStep";
    case SpillMapAutoreset::disabled:
      return "Disabled";
  }
  // Reached only for a value outside the three enumerators. The switch has no default, which lets
  // a compiler warn when a new mode is added but not named here.
  return "";
}

// True selects uint8 observations. The flag goes into the batch, and the methods below read it
// back from there to choose both the source buffer and the dtype of the returned array.
bool byte_observations(const std::string& dtype) {
  if (dtype == "float32") return false;
  if (dtype == "uint8") return true;
  throw py::value_error("observation_dtype must be 'float32' or 'uint8', got '" + dtype + "'");
}

// Python's face of a SpillMapBatch. Methods that touch its results take mutex_ with the GIL
// released, get the GIL back while still holding the mutex, and only then build NumPy objects.
// Private helpers such as observations and status_info take no lock themselves: they count on the
// caller holding both.
class PyBatch {
 public:
  PyBatch(const std::vector<Eigen::MatrixXi>& maps, const SpillMapConfig& config, int num_envs,
          int num_threads, const std::string& autoreset, const std::string& observation_dtype)
      : batch_(maps, config, num_envs, num_threads, autoreset_mode(autoreset),
               byte_observations(observation_dtype)) {}
  // Same as above for generated levels: the task maps are built first, with the config's source
  // edge margin, and handed to the batch in place of a list of matrices.
  PyBatch(const ProceduralLevels& levels, const SpillMapConfig& config, int num_envs,
          int num_threads, const std::string& autoreset, const std::string& observation_dtype)
      : batch_(TaskMaps(levels, config.source_edge_margin), config, num_envs, num_threads,
               autoreset_mode(autoreset), byte_observations(observation_dtype)) {}

  // Starts new episodes and returns (observations, info). The observations cover the whole batch
  // even when a mask picks out some envs; info["mask"] tells which envs the batch reported. A None
  // inside seeds arrives as an empty optional for that env.
  py::tuple reset(const std::optional<std::vector<std::optional<std::uint32_t>>>& seeds,
                  std::optional<int> start_distance, std::optional<int> num_sources,
                  std::optional<double> wind_strength, const std::optional<py::array>& mask) {
    // Stays empty when no mask was given. An all-False mask is different: it gives one zero per
    // env.
    std::vector<std::uint8_t> selected;
    if (mask) {
      // ndim is tested before shape(0), which raises for a 0-d array. Only real bools pass: in a
      // batch of 4, an index list such as [0, 2, 1, 3] would otherwise be cast to False, True,
      // True, True.
      if (mask->dtype().kind() != 'b' || mask->ndim() != 1 || mask->shape(0) != envs()) {
        throw py::value_error("the reset mask must be a 1-D bool array of " +
                              std::to_string(envs()) + " entries");
      }
      // No memory order is requested, so the array may be strided; at(i) follows the strides where
      // a raw pointer would not.
      const auto values = py::array_t<bool, py::array::forcecast>::ensure(*mask);
      for (py::ssize_t i = 0; i < envs(); ++i) selected.push_back(values.at(i) ? 1 : 0);
    }
    // seeds=None becomes an empty list, which is distinct from a list of N None entries. Naming
    // seed_list inside its own initializer is fine because decltype does not evaluate it.
    std::vector<std::optional<std::uint32_t>> seed_list = seeds.value_or(decltype(seed_list){});
    const SpillMapOptions options{start_distance, num_sources, wind_strength};
    // Declared outside the inner block so that the mutex outlives the GIL release and still covers
    // the copies made in the return statement.
    std::unique_lock<std::mutex> lock;
    {
      py::gil_scoped_release release;
      // Wait for the mutex only after the GIL is gone. Its holder may need the GIL to finish
      // copying, so waiting here with the GIL held would deadlock the two threads.
      lock = std::unique_lock(mutex_);
      batch_.reset(seed_list, options, selected);
    }
    return py::make_tuple(observations(false), status_info(false));
  }

  // Steps every env once and returns (observations, rewards, terminated, truncated, info,
  // final_info), where final_info is None unless some env has a final status to report.
  py::tuple step(const py::array& actions) {
    const auto agents = static_cast<py::ssize_t>(batch_.n_agents());
    const char kind = actions.dtype().kind();
    // Float actions are refused rather than truncated, and bool arrays (kind 'b') are refused too.
    if (kind != 'i' && kind != 'u') {
      throw py::value_error("actions must be an integer array, got dtype " +
                            std::string(py::str(actions.dtype())));
    }
    // The dimension count comes first so that shape(0) and shape(1) are only read when both axes
    // exist.
    if (actions.ndim() != 2 || actions.shape(0) != envs() || actions.shape(1) != agents) {
      throw py::value_error("actions must have shape (" + std::to_string(envs()) + ", " +
                            std::to_string(agents) + "), got " +
                            std::string(py::str(py::getattr(actions, "shape"))));
    }
    // uint64 values beyond the int64 range become negative here and are refused below.
    const auto wide =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(actions);
    // wide is C-contiguous, so flat index k runs through all agents of env 0, then env 1, and so
    // on; values keeps that order for the batch.
    std::vector<int> values(static_cast<std::size_t>(wide.size()));
    for (py::ssize_t k = 0; k < wide.size(); ++k) {
      const std::int64_t a = wide.data()[k];
      // The range is tested on the 64-bit value, before narrowing: 4294967296 cast to int first
      // could pass as 0. The message spells the range out as text, so it must be changed together
      // with action_count.
      if (a < 0 || a >= SpillMapTask::action_count) {
        // Integer division recovers the env from the flat index: with 2 agents, k = 5 is agent 1
        // of env 2.
        throw py::value_error("action of env " + std::to_string(k / agents) +
                              " must be in 0..8, got " + std::to_string(a));
      }
      values[static_cast<std::size_t>(k)] = static_cast<int>(a);
    }
    // The new observations go straight into the returned array, written by the threads that
    // step the envs.
    py::array observations = new_observations();
    // The array is created while the GIL is held, as NumPy requires; the stepping threads then see
    // only raw bytes and need no Python. Nothing in Python refers to the array yet, so nobody can
    // read it half written.
    const std::span<std::byte> out(static_cast<std::byte*>(observations.mutable_data()),
                                   static_cast<std::size_t>(observations.nbytes()));
    // Held to the end of the method, because rewards, flags and status below are read from buffers
    // that another thread's step would overwrite.
    std::unique_lock<std::mutex> lock;
    {
      py::gil_scoped_release release;
      lock = std::unique_lock(mutex_);
      batch_.step(values, out);
    }
    // float64, as Gymnasium's vector envs give rewards (every float32 reward is exact in it).
    py::array_t<double> rewards({envs(), agents});
    // The batch's rewards are flat, agents varying fastest, which matches the row-major N x A
    // array, so one linear copy is enough.
    std::copy(batch_.rewards().begin(), batch_.rewards().end(), rewards.mutable_data());
    py::array_t<bool> terminated(envs());
    py::array_t<bool> truncated(envs());
    for (int i = 0; i < batch_.num_envs(); ++i) {
      terminated.mutable_data()[i] = batch_.terminated(i);
      truncated.mutable_data()[i] = batch_.truncated(i);
    }
    // Building the final info copies a whole batch of observations, so it is done only when at
    // least one env has a final status; otherwise the last tuple item is None.
    bool any_ended = false;
    for (int i = 0; i < batch_.num_envs(); ++i) any_ended = any_ended || batch_.final_mask(i);
    return py::make_tuple(std::move(observations), std::move(rewards), std::move(terminated),
                          std::move(truncated), status_info(false),
                          any_ended ? py::object(status_info(true)) : py::object(py::none()));
  }

  // The episodes the last step ended (every autoreset mode): None when it ended none, else
  // "mask" (the envs that ended one), "r" (N x A returns, float64), "l", "coverage", "iou" and
  // "first_detection" (-1: never), zero where not masked.
  py::object episodes() {
    // No batch work happens here; the mutex only keeps a step or reset in another thread from
    // changing the episode records while they are copied.
    std::unique_lock<std::mutex> lock;
    {
      py::gil_scoped_release release;
      lock = std::unique_lock(mutex_);
    }
    bool any = false;
    for (int i = 0; i < batch_.num_envs(); ++i) any = any || batch_.episode_ended(i);
    if (!any) return py::none();
    const auto agents = static_cast<py::ssize_t>(batch_.n_agents());
    py::array_t<bool> mask(envs());
    py::array_t<double> returns({envs(), agents});
    py::array_t<std::int64_t> lengths(envs()), first_detection(envs());
    py::array_t<double> coverage(envs()), iou(envs());
    // One flat run of returns, with agent a of env i at i * agents + a: with 3 agents, agent 1 of
    // env 2 is entry 7.
    const auto sums = batch_.episode_returns();
    for (int i = 0; i < batch_.num_envs(); ++i) {
      const bool ended = batch_.episode_ended(i);
      // The record is fetched for every env but its fields are used only where ended is true;
      // whatever it holds for other envs never reaches Python.
      const SpillMapEpisodeEnd& end = batch_.episode_end(i);
      mask.mutable_data()[i] = ended;
      for (py::ssize_t a = 0; a < agents; ++a) {
        const auto k = static_cast<std::size_t>(i * agents + a);
        returns.mutable_data()[k] = ended ? sums[k] : 0.0;
      }
      lengths.mutable_data()[i] = ended ? end.length : 0;
      coverage.mutable_data()[i] = ended ? end.coverage : 0.0;
      iou.mutable_data()[i] = ended ? end.iou : 0.0;
      // The filler is 0, not the -1 that means "never detected", so callers must look at the mask
      // before reading this field.
      first_detection.mutable_data()[i] = ended ? end.first_detection : 0;
    }
    py::dict out;
    out["mask"] = std::move(mask);
    out["r"] = std::move(returns);
    out["l"] = std::move(lengths);
    out["coverage"] = std::move(coverage);
    out["iou"] = std::move(iou);
    out["first_detection"] = std::move(first_detection);
    return out;
  }

  // Calls fn(task of env `env`) with the GIL held and no step or reset of this batch running;
  // the task is valid only during the call.
  py::object with_task(int env, const py::function& fn) {
    // Negative indices are refused; they do not count from the end as in a Python list.
    if (env < 0 || env >= batch_.num_envs()) {
      throw py::index_error("no env " + std::to_string(env) + " in a batch of " +
                            std::to_string(batch_.num_envs()));
    }
    std::unique_lock<std::mutex> lock;
    {
      py::gil_scoped_release release;
      lock = std::unique_lock(mutex_);
    }
    // The reference policy makes a Python wrapper that does not own the task, which stays the
    // batch's. The mutex is held while fn runs and is not recursive, so fn must not call reset,
    // step, episodes or with_task on this same batch. If fn raises, unwinding releases the lock.
    return fn(py::cast(&batch_.task(env), py::return_value_policy::reference));
  }

  // Gives the property getters bound below read access without the mutex, so it suits only values
  // that step and reset leave unchanged.
  const SpillMapBatch& batch() const { return batch_; }

 private:
  py::ssize_t envs() const { return static_cast<py::ssize_t>(batch_.num_envs()); }

  // The observations (or the ended episodes' final ones), float32 or, with byte observations,
  // uint8, in a new array.
  py::array observations(bool final) const {
    py::array result = new_observations();
    // The casts of result's raw pointer rely on new_observations choosing its dtype by this same
    // flag; the two branches must change together.
    if (batch_.byte_observations()) {
      const auto source = final ? batch_.final_observation_bytes() : batch_.observation_bytes();
      std::copy(source.begin(), source.end(), static_cast<std::uint8_t*>(result.mutable_data()));
    } else {
      const auto source = final ? batch_.final_observations() : batch_.observations();
      std::copy(source.begin(), source.end(), static_cast<float*>(result.mutable_data()));
    }
    return result;
  }

  // A new, unset array of the shape and dtype of the batch's observations.
  py::array new_observations() const {
    // All envs are built from one config, so env 0 supplies the shape for the whole batch: envs x
    // agents x channels x window x window.
    const SpillMapTask& task = batch_.task(0);
    const std::vector<py::ssize_t> shape{envs(), static_cast<py::ssize_t>(task.n_agents()),
                                         static_cast<py::ssize_t>(task.channels()),
                                         static_cast<py::ssize_t>(task.window()),
                                         static_cast<py::ssize_t>(task.window())};
    if (batch_.byte_observations()) return py::array_t<std::uint8_t>(shape);
    return py::array_t<float>(shape);
  }

  // The per-env status of the last call as arrays (zero where not reported) with the mask of the
  // envs it reported; with `final`, the ended episodes' status and observations of a same-step
  // autoreset instead.
  py::dict status_info(bool final) const {
    py::array_t<double> coverage(envs()), iou(envs());
    py::array_t<std::int64_t> episode_step(envs());
    py::array_t<bool> mask(envs());
    for (int i = 0; i < batch_.num_envs(); ++i) {
      // The two cases differ only in which mask and status they read; the arrays and keys are the
      // same, so Python can handle both dicts alike.
      const bool present = final ? batch_.final_mask(i) : batch_.reported(i);
      const SpillMapStatus& status = final ? batch_.final_status(i) : batch_.status(i);
      mask.mutable_data()[i] = present;
      coverage.mutable_data()[i] = present ? status.coverage : 0.0;
      iou.mutable_data()[i] = present ? status.iou : 0.0;
      episode_step.mutable_data()[i] = present ? status.episode_step : 0;
    }
    py::dict info;
    info["mask"] = std::move(mask);
    info["coverage"] = std::move(coverage);
    info["iou"] = std::move(iou);
    info["episode_step"] = std::move(episode_step);
    // Only the final dict carries observations; reset and step return the current ones as a
    // separate tuple item.
    if (final) info["observations"] = observations(true);
    return info;
  }

  SpillMapBatch batch_;
  // Guards batch_ and its result buffers. A thread may wait for the GIL while holding this mutex,
  // but must never wait for this mutex while holding the GIL.
  std::mutex mutex_;
};

// SpillMapAsync for Python: send and recv release the GIL; recv copies the received envs'
// results into new arrays, one row per env in the order they finished.
class PyAsync {
 public:
  PyAsync(const std::vector<Eigen::MatrixXi>& maps, const SpillMapConfig& config, int num_envs,
          int batch_size, int num_threads, const std::string& autoreset,
          const std::string& observation_dtype)
      : async_(
            [&] {
              // Runs before TaskMaps reads the source edge margin, so a bad config is reported as
              // such instead of surfacing while the maps are being built.
              config.validate();
              return TaskMaps(maps, config.source_edge_margin);
            }(),
            config, num_envs, batch_size, num_threads, autoreset_mode(autoreset),
            byte_observations(observation_dtype)) {}
  PyAsync(const ProceduralLevels& levels, const SpillMapConfig& config, int num_envs,
          int batch_size, int num_threads, const std::string& autoreset,
          const std::string& observation_dtype)
      : async_(TaskMaps(levels, config.source_edge_margin), config, num_envs, batch_size,
               num_threads, autoreset_mode(autoreset), byte_observations(observation_dtype)) {}

  // Returns nothing: the first observations come out of recv, whose rows for freshly reset envs
  // carry zero rewards and no ended episode.
  void reset(const std::optional<std::vector<std::optional<std::uint32_t>>>& seeds,
             std::optional<int> start_distance, std::optional<int> num_sources,
             std::optional<double> wind_strength) {
    std::vector<std::optional<std::uint32_t>> seed_list = seeds.value_or(decltype(seed_list){});
    const SpillMapOptions options{start_distance, num_sources, wind_strength};
    // The arguments are C++ values by now, so the GIL can stay released for the rest of the call;
    // it is taken back on return or when an exception leaves.
    py::gil_scoped_release release;
    async_.reset(seed_list, options);
  }

  // env_ids and actions are passed on as they are; this wrapper checks neither their lengths nor
  // their ranges.
  void send(const std::vector<int>& env_ids, const std::vector<int>& actions) {
    py::gil_scoped_release release;
    async_.send(env_ids, actions);
  }

  // Waits for finished envs without the GIL, then gathers their rows from the batch-wide buffers
  // into compact arrays. Row k of every array belongs to env ids[k], and env_id tells the caller
  // which env that is. Per-env results are read only for the ids received.
  py::dict recv() {
    std::vector<int> ids;
    {
      py::gil_scoped_release release;
      ids = async_.recv();
    }
    const SpillMapBatch& batch = async_.batch();
    const SpillMapTask& task = batch.task(0);
    const auto b = static_cast<py::ssize_t>(ids.size());
    const auto agents = static_cast<py::ssize_t>(batch.n_agents());
    // Elements per env: all its agents' observations lie next to each other, so a single block
    // copy moves one env.
    const auto size = static_cast<std::size_t>(agents) * batch.observation_size();
    const std::vector<py::ssize_t> shape{b, agents, static_cast<py::ssize_t>(task.channels()),
                                         static_cast<py::ssize_t>(task.window()),
                                         static_cast<py::ssize_t>(task.window())};
    // Gathers rows by env id. With ids {5, 2} and size 100, output row 0 takes source elements 500
    // to 599 and row 1 takes 200 to 299.
    const auto rows = [&](bool final) -> py::array {
      if (batch.byte_observations()) {
        const auto source = final ? batch.final_observation_bytes() : batch.observation_bytes();
        py::array_t<std::uint8_t> out(shape);
        for (std::size_t k = 0; k < ids.size(); ++k) {
          // The id is widened to size_t before multiplying, so the offset is not computed in int,
          // where a large batch could overflow.
          std::copy_n(
              source.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(ids[k]) * size),
              size, out.mutable_data() + k * size);
        }
        return out;
      }
      const auto source = final ? batch.final_observations() : batch.observations();
      py::array_t<float> out(shape);
      for (std::size_t k = 0; k < ids.size(); ++k) {
        std::copy_n(
            source.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(ids[k]) * size),
            size, out.mutable_data() + k * size);
      }
      return out;
    };
    py::array_t<std::int32_t> env_id(b);
    py::array_t<double> rewards({b, agents});
    py::array_t<bool> terminated(b), truncated(b), final_mask(b), episode_mask(b);
    py::array_t<double> coverage(b), iou(b), final_coverage(b), final_iou(b);
    py::array_t<std::int64_t> episode_step(b), final_episode_step(b);
    py::array_t<double> returns({b, agents}), episode_coverage(b), episode_iou(b);
    py::array_t<std::int64_t> lengths(b), first_detection(b);
    const auto all_rewards = batch.rewards();
    const auto sums = batch.episode_returns();
    for (py::ssize_t k = 0; k < b; ++k) {
      const int env = ids[static_cast<std::size_t>(k)];
      // A result that comes from a reset has no reward, final status or ended episode of its own,
      // so those fields are zeroed below whatever the batch's arrays say for this env.
      const bool reset = async_.from_reset(env);
      const SpillMapStatus& status = batch.status(env);
      env_id.mutable_data()[k] = env;
      for (py::ssize_t a = 0; a < agents; ++a) {
        // Two flat indices: at is by env in the batch's arrays, out by row in the result. With 2
        // agents and ids {5, 2}, agent 1 of row 1 reads entry 5 and writes entry 3.
        const auto at = static_cast<std::size_t>(env * agents + a);
        const auto out = static_cast<std::size_t>(k * agents + a);
        rewards.mutable_data()[out] = reset ? 0.0 : static_cast<double>(all_rewards[at]);
        returns.mutable_data()[out] = batch.episode_ended(env) && !reset ? sums[at] : 0.0;
      }
      // The current status needs no masking: each received env has one, whether it was stepped or
      // reset.
      terminated.mutable_data()[k] = status.terminated;
      truncated.mutable_data()[k] = status.truncated;
      coverage.mutable_data()[k] = status.coverage;
      iou.mutable_data()[k] = status.iou;
      episode_step.mutable_data()[k] = status.episode_step;
      // Kept apart from the episode mask below: this one follows final_mask, the other
      // episode_ended, and the two need not agree in every autoreset mode.
      const bool ended = batch.final_mask(env) && !reset;
      const SpillMapStatus& final = batch.final_status(env);
      final_mask.mutable_data()[k] = ended;
      final_coverage.mutable_data()[k] = ended ? final.coverage : 0.0;
      final_iou.mutable_data()[k] = ended ? final.iou : 0.0;
      final_episode_step.mutable_data()[k] = ended ? final.episode_step : 0;
      const bool episode = batch.episode_ended(env) && !reset;
      const SpillMapEpisodeEnd& end = batch.episode_end(env);
      episode_mask.mutable_data()[k] = episode;
      lengths.mutable_data()[k] = episode ? end.length : 0;
      episode_coverage.mutable_data()[k] = episode ? end.coverage : 0.0;
      episode_iou.mutable_data()[k] = episode ? end.iou : 0.0;
      first_detection.mutable_data()[k] = episode ? end.first_detection : 0;
    }
    py::dict out;
    out["env_id"] = std::move(env_id);
    out["observations"] = rows(false);
    out["rewards"] = std::move(rewards);
    out["terminated"] = std::move(terminated);
    out["truncated"] = std::move(truncated);
    out["coverage"] = std::move(coverage);
    out["iou"] = std::move(iou);
    out["episode_step"] = std::move(episode_step);
    py::dict final_info;
    final_info["mask"] = std::move(final_mask);
    // Copied for every received row, also those whose final mask is false, so the caller must use
    // the mask to tell which rows mean anything.
    final_info["observations"] = rows(true);
    final_info["coverage"] = std::move(final_coverage);
    final_info["iou"] = std::move(final_iou);
    final_info["episode_step"] = std::move(final_episode_step);
    // Unlike PyBatch::step, which gives None when nothing ended, the final and episodes dicts are
    // always present here, with all-false masks in that case.
    out["final"] = std::move(final_info);
    py::dict episodes;
    episodes["mask"] = std::move(episode_mask);
    episodes["r"] = std::move(returns);
    episodes["l"] = std::move(lengths);
    episodes["coverage"] = std::move(episode_coverage);
    episodes["iou"] = std::move(episode_iou);
    episodes["first_detection"] = std::move(first_detection);
    out["episodes"] = std::move(episodes);
    return out;
  }

  int batch_size() const { return async_.batch_size(); }

 private:
  SpillMapAsync async_;
};

}  // namespace

void bind_batch(py::module_& m) {
  py::class_<PyBatch> batch(m, "SpillMapBatch");
  batch.def(py::init<const std::vector<Eigen::MatrixXi>&, const SpillMapConfig&, int, int,
                     const std::string&, const std::string&>(),
            py::arg("maps"), py::arg("config"), py::arg("num_envs"), py::arg("num_threads"),
            py::arg("autoreset") = "NextStep", py::arg("observation_dtype") = "float32");
  // Shares its argument names with the constructor above; pybind11 tries overloads in order of
  // registration, so the type of maps decides which one runs.
  batch.def(py::init<const ProceduralLevels&, const SpillMapConfig&, int, int, const std::string&,
                     const std::string&>(),
            py::arg("maps"), py::arg("config"), py::arg("num_envs"), py::arg("num_threads"),
            py::arg("autoreset") = "NextStep", py::arg("observation_dtype") = "float32");
  // The None defaults become empty optionals, which keeps "not given" distinct from 0 for
  // start_distance, num_sources and wind_strength.
  batch.def("reset", &PyBatch::reset, py::arg("seeds") = py::none(),
            py::arg("start_distance") = py::none(), py::arg("num_sources") = py::none(),
            py::arg("wind_strength") = py::none(), py::arg("mask") = py::none());
  // A py::array parameter accepts only an existing NumPy array, so a plain list of actions raises
  // TypeError before step's own checks run.
  batch.def("step", &PyBatch::step, py::arg("actions"));
  batch.def("episodes", &PyBatch::episodes);

  py::class_<PyAsync> async(m, "SpillMapAsync");
  async.def(py::init<const std::vector<Eigen::MatrixXi>&, const SpillMapConfig&, int, int, int,
                     const std::string&, const std::string&>(),
            py::arg("maps"), py::arg("config"), py::arg("num_envs"), py::arg("batch_size"),
            py::arg("num_threads"), py::arg("autoreset") = "NextStep",
            py::arg("observation_dtype") = "float32");
  async.def(py::init<const ProceduralLevels&, const SpillMapConfig&, int, int, int,
                     const std::string&, const std::string&>(),
            py::arg("maps"), py::arg("config"), py::arg("num_envs"), py::arg("batch_size"),
            py::arg("num_threads"), py::arg("autoreset") = "NextStep",
            py::arg("observation_dtype") = "float32");
  async.def("reset", &PyAsync::reset, py::arg("seeds") = py::none(),
            py::arg("start_distance") = py::none(), py::arg("num_sources") = py::none(),
            py::arg("wind_strength") = py::none());
  async.def("send", &PyAsync::send, py::arg("env_ids"), py::arg("actions"));
  async.def("recv", &PyAsync::recv);
  async.def_property_readonly("batch_size", &PyAsync::batch_size);
  batch.def("with_task", &PyBatch::with_task, py::arg("env"), py::arg("fn"),
            "fn(task) for env `env`'s SpillMapTask (read-only use), with no step or reset of "
            "the batch running; the task must not be kept after the call.");
  batch.def_property_readonly("num_envs",
                              [](const PyBatch& self) { return self.batch().num_envs(); });
  batch.def_property_readonly("num_threads",
                              [](const PyBatch& self) { return self.batch().num_threads(); });
  batch.def_property_readonly("n_agents",
                              [](const PyBatch& self) { return self.batch().n_agents(); });
  // Returned as the constructor's string, so the C++ enum need not be known to Python.
  batch.def_property_readonly(
      "autoreset", [](const PyBatch& self) { return autoreset_name(self.batch().autoreset()); });
}
