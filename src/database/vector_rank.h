/// Cosine ranking for the memory search: scores stored vectors against one
/// query in double precision, exactly as the plain formula computes them
/// (each value widened, products summed in dimension order), and keeps the best
/// k rows, equal scores in the order they were offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::database {

/// One kept row: its score and the position it was offered in.
struct RankedRow {
  double score;
  uint64_t order;
  int64_t rowid;
};

/// Scores blobs in the storage format against a fixed query and keeps the top k.
class VectorRanker {
 public:
  /// Which sums kernel to use: the fastest this processor runs, or the portable
  /// one (both give identical scores).
  enum class Kernel { Fastest, Portable };

  VectorRanker(std::span<const float> query, size_t k, Kernel kernel = Kernel::Fastest);

  /// Numbers the next offered row `order` (the rows before it are another
  /// ranker's): rankers over consecutive parts of one set, merged with
  /// `merge_ranked`, keep what one ranker over the whole set keeps.
  void continue_at(uint64_t order) { offered_ = order; }

  /// Offers one stored blob. Blobs of a length other than the query's are
  /// passed over, and so are vectors whose values are not finite.
  void offer(int64_t rowid, std::span<const uint8_t> blob);

  /// Offers `count` vectors of the query's length, in native byte order, back
  /// to back at `rows`, with each one's sum of squares (widened values added
  /// in dimension order); they are scored where they lie, without a copy.
  void offer_packed(const int64_t* rowids, const float* rows, const double* norms_sq, size_t count);

  /// The kept rows, best first; equal scores in offer order.
  std::vector<RankedRow> take();

 private:
  void stage(int64_t rowid, uint64_t order, const float* values);
  void score_pending();
  void keep(double score, uint64_t order, int64_t rowid);

  using SumsFn = void (*)(const double* query, const float* rows, size_t n, double* dot, double* norm_sq);

  SumsFn sums_;
  SumsFn dots_;  // dot products only, for rows whose sums of squares are known
  std::vector<double> query_;  // widened once
  double query_norm_sq_ = 0;
  size_t k_;
  uint64_t offered_ = 0;
  std::vector<RankedRow> heap_;  // worst kept row on top
  // Blobs waiting to be scored together, copied since the engine reuses its buffer.
  std::vector<float> batch_;
  std::vector<int64_t> batch_rowids_;
  std::vector<uint64_t> batch_orders_;
};

/// The best `k` of several rankers' kept rows, best first; equal scores by order.
std::vector<RankedRow> merge_ranked(std::vector<std::vector<RankedRow>> parts, size_t k);

/// One row's sum of squares of its `n` values, widened and added in order.
double sum_of_squares(const float* values, size_t n);

/// Each of `count` rows' sum of squares (widened values added in dimension
/// order, as the ranker sums them), for rows of `n` values back to back at
/// `rows`; many rows at a time, which one row's chain of additions cannot be.
void sums_of_squares(const float* rows, size_t n, size_t count, double* out);

/// The cosine score of one stored vector against a query, by the reference
/// formula: 0 when either vector has no length.
double cosine_score(std::span<const float> query, std::span<const float> stored);

}  // namespace orvane::database
