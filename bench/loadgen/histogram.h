// A latency histogram with fixed relative precision: values below 128 are counted exactly,
// larger ones in buckets 1/128 of their power of two wide (under 0.8 % error), so a
// quantile costs no sorting and a run of millions of samples costs a fixed 60 KB. The
// maximum and the sum are kept exactly. Not thread-safe: each worker keeps its own and the
// main thread merges them after the workers have ended.
#pragma once

#include <cstdint>
#include <vector>

namespace loadgen {

class Histogram {
 public:
  Histogram();

  void Add(std::uint64_t value);
  void Merge(const Histogram& other);

  std::uint64_t Count() const { return count_; }
  std::uint64_t Max() const { return max_; }
  std::uint64_t Min() const { return count_ == 0 ? 0 : min_; }
  double Mean() const { return count_ == 0 ? 0.0 : static_cast<double>(sum_) / count_; }
  // The value below which a fraction `q` (0..1) of the samples lie: the middle of the
  // bucket that holds that sample, never above the maximum. 0 when empty.
  std::uint64_t Quantile(double q) const;

 private:
  static constexpr int kSubBits = 7;
  static constexpr int kSub = 1 << kSubBits;

  static std::size_t bucketOf(std::uint64_t value);
  static std::uint64_t bucketLow(std::size_t index);
  static std::uint64_t bucketWidth(std::size_t index);

  std::vector<std::uint64_t> buckets_;
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t max_ = 0;
  std::uint64_t min_ = UINT64_MAX;
};

}  // namespace loadgen
