// What a stretch of a benchmark costs in resident memory (Linux): the process's peak is reset
// (clear_refs 5) when the stretch begins, and read back (VmHWM) when it ends, less what was
// resident at its beginning.
#pragma once

namespace vendrel::testing {

class PeakMemory {
 public:
  // Resets the peak; the stretch begins.
  PeakMemory();
  // MiB the peak rose above what was resident when the stretch began; negative where the
  // system cannot tell.
  double rise_mib() const;

 private:
  double resident_at_start_mib_ = 0;
};

}  // namespace vendrel::testing
