/*
 * Places each sample in a bucket by its highest set bit and the seven bits below it, so recording
 * costs a few additions. Add and Merge keep the counters in step with the exact totals. Quantile
 * walks the counters up to the wanted rank and turns that index back into a value.
 */
#include "histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace loadgen {

namespace {
// Exact buckets for 0..127, then 128 buckets for every power of two from 2^7 to 2^63.
constexpr std::size_t kBuckets = 128 + (64 - 7) * 128;
}  // namespace

Histogram::Histogram() : buckets_(kBuckets, 0) {}

// For 1000 the exponent is 9; shifted right by 2 it is 250, whose low seven bits are 122, so the
// index is 128 + 2 * 128 + 122 = 506.
std::size_t Histogram::bucketOf(std::uint64_t value) {
  if (value < kSub) return static_cast<std::size_t>(value);
  int exponent = 63 - std::countl_zero(value);  // >= kSubBits
  std::uint64_t sub = (value >> (exponent - kSubBits)) & (kSub - 1);
  return kSub + static_cast<std::size_t>(exponent - kSubBits) * kSub + sub;
}

// Inverts bucketOf: index 506 gives 512 + 122 * 4 = 1000.
std::uint64_t Histogram::bucketLow(std::size_t index) {
  if (index < kSub) return index;
  std::size_t exponent = (index - kSub) / kSub + kSubBits;
  std::uint64_t sub = (index - kSub) % kSub;
  return (std::uint64_t{1} << exponent) | (sub << (exponent - kSubBits));
}

std::uint64_t Histogram::bucketWidth(std::size_t index) {
  if (index < kSub) return 1;
  std::size_t exponent = (index - kSub) / kSub + kSubBits;
  return std::uint64_t{1} << (exponent - kSubBits);
}

void Histogram::Add(std::uint64_t value) {
  ++buckets_[bucketOf(value)];
  ++count_;
  sum_ += value;
  max_ = std::max(max_, value);
  min_ = std::min(min_, value);
}

void Histogram::Merge(const Histogram& other) {
  for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  sum_ += other.sum_;
  max_ = std::max(max_, other.max_);
  min_ = std::min(min_, other.min_);
}

std::uint64_t Histogram::Quantile(double q) const {
  if (count_ == 0) return 0;
  q = std::clamp(q, 0.0, 1.0);
  // The rank of the sample wanted, counted from 1.
  std::uint64_t rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_)));
  // A `q` of 0 gives rank 0, which would match the first bucket even when it is empty.
  rank = std::clamp<std::uint64_t>(rank, 1, count_);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    if (seen >= rank) {
      std::uint64_t mid = bucketLow(i) + bucketWidth(i) / 2;
      // The middle can lie outside the samples: a lone 1000 gives 1002, clamped to 1000.
      return std::clamp(mid, Min(), max_);
    }
  }
  return max_;
}

}  // namespace loadgen
