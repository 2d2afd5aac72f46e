// Each row's sums run strictly in dimension order, so every score equals the
// plain formula to the last bit. Speed comes from scoring 16 rows side by side
// instead: the rows are transposed in registers so that one vector lane
// carries one row's running sums, which keeps every row's order of additions.
// Fused multiply-adds are exact here too: a product of two widened binary32
// values always fits a double, so fma(q, s, acc) rounds exactly like acc + q*s.
#include "database/vector_rank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVANE_HAVE_AVX2_KERNEL 1
#endif

namespace orvane::database {

namespace {

// Rows scored together.
constexpr size_t kBatch = 16;
// The 16 rows are read side by side, 16 streams at once, more than the
// hardware prefetcher follows: each row's next cache lines are asked for this
// many floats ahead.
constexpr size_t kAhead = 64;

// Sums for kBatch rows stored back to back (row r at rows + r * n): the dot
// products with the query, and with kNorms each row's sum of squares as well.
using SumsFn = void (*)(const double* query, const float* rows, size_t n, double* dot, double* norm_sq);

template <bool kNorms>
void sums_portable(const double* query, const float* rows, size_t n, double* dot, double* norm_sq) {
  for (size_t r = 0; r < kBatch; ++r) {
    dot[r] = 0;
    if constexpr (kNorms) norm_sq[r] = 0;
  }
  for (size_t i = 0; i < n; ++i) {
    const double q = query[i];
    for (size_t r = 0; r < kBatch; ++r) {
      const double s = rows[r * n + i];
      dot[r] += q * s;
      if constexpr (kNorms) norm_sq[r] += s * s;
    }
  }
}

#if ORVANE_HAVE_AVX2_KERNEL
template <bool kNorms>
__attribute__((target("avx2,fma"))) void sums_avx2(const double* query, const float* rows, size_t n, double* dot,
                                                     double* norm_sq) {
  constexpr size_t kGroups = kBatch / 4;  // four rows per 256-bit register of doubles
  __m256d dots[kGroups];
  __m256d norms[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    dots[g] = _mm256_setzero_pd();
    norms[g] = _mm256_setzero_pd();
  }
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if (i % 16 == 0 && i + 16 + kAhead <= n) {  // one cache line of each row per 16 floats
      for (size_t r = 0; r < kBatch; ++r) {
        _mm_prefetch(reinterpret_cast<const char*>(rows + r * n + i + kAhead), _MM_HINT_T0);
      }
    }
    const __m256d q0 = _mm256_broadcast_sd(query + i);
    const __m256d q1 = _mm256_broadcast_sd(query + i + 1);
    const __m256d q2 = _mm256_broadcast_sd(query + i + 2);
    const __m256d q3 = _mm256_broadcast_sd(query + i + 3);
    for (size_t g = 0; g < kGroups; ++g) {
      const float* base = rows + 4 * g * n + i;
      __m128 d0 = _mm_loadu_ps(base);
      __m128 d1 = _mm_loadu_ps(base + n);
      __m128 d2 = _mm_loadu_ps(base + 2 * n);
      __m128 d3 = _mm_loadu_ps(base + 3 * n);
      _MM_TRANSPOSE4_PS(d0, d1, d2, d3);  // now dk holds dimension i + k of the four rows
      const __m256d s0 = _mm256_cvtps_pd(d0);
      const __m256d s1 = _mm256_cvtps_pd(d1);
      const __m256d s2 = _mm256_cvtps_pd(d2);
      const __m256d s3 = _mm256_cvtps_pd(d3);
      dots[g] = _mm256_fmadd_pd(q0, s0, dots[g]);
      dots[g] = _mm256_fmadd_pd(q1, s1, dots[g]);
      dots[g] = _mm256_fmadd_pd(q2, s2, dots[g]);
      dots[g] = _mm256_fmadd_pd(q3, s3, dots[g]);
      if constexpr (kNorms) {
        norms[g] = _mm256_fmadd_pd(s0, s0, norms[g]);
        norms[g] = _mm256_fmadd_pd(s1, s1, norms[g]);
        norms[g] = _mm256_fmadd_pd(s2, s2, norms[g]);
        norms[g] = _mm256_fmadd_pd(s3, s3, norms[g]);
      }
    }
  }
  for (size_t g = 0; g < kGroups; ++g) {
    _mm256_storeu_pd(dot + 4 * g, dots[g]);
    if constexpr (kNorms) _mm256_storeu_pd(norm_sq + 4 * g, norms[g]);
  }
  // The last n % 4 dimensions continue each row's sums in order.
  for (; i < n; ++i) {
    const double q = query[i];
    for (size_t r = 0; r < kBatch; ++r) {
      const double s = rows[r * n + i];
      dot[r] += q * s;
      if constexpr (kNorms) norm_sq[r] += s * s;
    }
  }
}
#endif

template <bool kNorms>
SumsFn pick_kernel(bool portable_only) {
#if ORVANE_HAVE_AVX2_KERNEL
  if (!portable_only) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return sums_avx2<kNorms>;
  }
#endif
  (void)portable_only;
  return sums_portable<kNorms>;
}

// `norms`: a kernel that also sums the squares; without, it leaves norm_sq alone.
SumsFn pick_sums(bool portable_only, bool norms) {
  return norms ? pick_kernel<true>(portable_only) : pick_kernel<false>(portable_only);
}

// "a comes before b": higher score first, equal scores in offer order.
bool ranks_before(const RankedRow& a, const RankedRow& b) {
  return a.score > b.score || (a.score == b.score && a.order < b.order);
}

double finish_score(double dot, double stored_norm_sq, double query_norm_sq) {
  if (stored_norm_sq <= 0 || query_norm_sq <= 0) return 0;
  return dot / (std::sqrt(stored_norm_sq) * std::sqrt(query_norm_sq));
}

}  // namespace

double sum_of_squares(const float* values, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = values[i];
    sum += s * s;
  }
  return sum;
}

void sums_of_squares(const float* rows, size_t n, size_t count, double* out) {
  static const SumsFn fastest = pick_sums(false, true);
  // The kernel sums products with a query too; with zeros they cost the same lanes.
  const std::vector<double> zeros(n, 0.0);
  double dot[kBatch];
  size_t i = 0;
  for (; i + kBatch <= count; i += kBatch) fastest(zeros.data(), rows + i * n, n, dot, out + i);
  for (; i < count; ++i) out[i] = sum_of_squares(rows + i * n, n);
}

double cosine_score(std::span<const float> query, std::span<const float> stored) {
  double dot = 0, a = 0, b = 0;
  for (size_t i = 0; i < query.size() && i < stored.size(); ++i) {
    double q = query[i], s = stored[i];
    dot += q * s;
    a += s * s;
    b += q * q;
  }
  return finish_score(dot, a, b);
}

VectorRanker::VectorRanker(std::span<const float> query, size_t k, Kernel kernel) : k_(k) {
  static const SumsFn fastest = pick_sums(false, true);
  static const SumsFn fastest_dots = pick_sums(false, false);
  sums_ = kernel == Kernel::Portable ? pick_sums(true, true) : fastest;
  dots_ = kernel == Kernel::Portable ? pick_sums(true, false) : fastest_dots;
  query_.reserve(query.size());
  for (float q : query) {
    double wide = q;
    query_.push_back(wide);
    query_norm_sq_ += wide * wide;
  }
  heap_.reserve(k_ + 1);
  batch_.assign(query_.size() * kBatch, 0.0f);
  batch_rowids_.reserve(kBatch);
  batch_orders_.reserve(kBatch);
}

void VectorRanker::offer(int64_t rowid, std::span<const uint8_t> blob) {
  uint64_t order = offered_++;
  const size_t n = query_.size();
  if (blob.size() != n * sizeof(float)) return;
  float* out = batch_.data() + batch_rowids_.size() * n;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, blob.data(), blob.size());
  } else {
    for (size_t i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, blob.data() + i * sizeof bits, sizeof bits);
      out[i] = std::bit_cast<float>(__builtin_bswap32(bits));
    }
  }
  batch_rowids_.push_back(rowid);
  batch_orders_.push_back(order);
  if (batch_rowids_.size() == kBatch) score_pending();
}

void VectorRanker::stage(int64_t rowid, uint64_t order, const float* values) {
  const size_t n = query_.size();
  std::memcpy(batch_.data() + batch_rowids_.size() * n, values, n * sizeof(float));
  batch_rowids_.push_back(rowid);
  batch_orders_.push_back(order);
  if (batch_rowids_.size() == kBatch) score_pending();
}

void VectorRanker::offer_packed(const int64_t* rowids, const float* rows, const double* norms_sq, size_t count) {
  const size_t n = query_.size();
  size_t i = 0;
  // Whole batches straight from where the rows lie; the kept set does not
  // depend on the order rows are kept in, only on their scores and positions.
  double dot[kBatch];
  for (; i + kBatch <= count; i += kBatch) {
    dots_(query_.data(), rows + i * n, n, dot, nullptr);
    for (size_t lane = 0; lane < kBatch; ++lane) {
      if (!std::isfinite(norms_sq[i + lane])) continue;
      keep(finish_score(dot[lane], norms_sq[i + lane], query_norm_sq_), offered_ + i + lane, rowids[i + lane]);
    }
  }
  for (; i < count; ++i) stage(rowids[i], offered_ + i, rows + i * n);
  offered_ += count;
}

void VectorRanker::score_pending() {
  const size_t lanes = batch_rowids_.size();
  if (lanes == 0) return;
  const size_t n = query_.size();
  // Unused lanes of a last, partial batch are scored too; keep them harmless.
  std::fill(batch_.begin() + static_cast<std::ptrdiff_t>(lanes * n), batch_.end(), 0.0f);
  double dot[kBatch];
  double norm_sq[kBatch];
  sums_(query_.data(), batch_.data(), n, dot, norm_sq);
  for (size_t lane = 0; lane < lanes; ++lane) {
    // Non-finite stored values leave the norm infinite or NaN: such a row
    // cannot be compared, so it is passed over.
    if (!std::isfinite(norm_sq[lane])) continue;
    keep(finish_score(dot[lane], norm_sq[lane], query_norm_sq_), batch_orders_[lane], batch_rowids_[lane]);
  }
  batch_rowids_.clear();
  batch_orders_.clear();
}

void VectorRanker::keep(double score, uint64_t order, int64_t rowid) {
  RankedRow row{score, order, rowid};
  if (heap_.size() < k_) {
    heap_.push_back(row);
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    return;
  }
  if (k_ == 0 || !ranks_before(row, heap_.front())) return;
  std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
  heap_.back() = row;
  std::push_heap(heap_.begin(), heap_.end(), ranks_before);
}

std::vector<RankedRow> merge_ranked(std::vector<std::vector<RankedRow>> parts, size_t k) {
  std::vector<RankedRow> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end(), ranks_before);
  if (all.size() > k) all.resize(k);
  return all;
}

std::vector<RankedRow> VectorRanker::take() {
  score_pending();
  std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
  return std::move(heap_);
}

}  // namespace orvane::database
