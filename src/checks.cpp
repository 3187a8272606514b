// Precondition checks of the entry functions: each stops the call with an R error that names the
// argument, says what it must be and shows what it got. See the section "Argument checks" of
// dosewright.h for the contract of every helper.
#include <Rcpp.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dosewright.h"

namespace dosewright {

namespace {

// The allowed range of an integer, in words: "from 1 to 5", "of at least 1", "whole numbers".
std::string int_range_text(int lo, int hi) {
  // An extent of INT_MIN + 1 or below, or of INT_MAX, counts as no bound. So a range from INT_MIN
  // + 1 to INT_MAX, which only shuts out NA_INTEGER, gives the empty text "whole numbers".
  // Example: lo 1 and hi INT_MAX gives "of at least 1".
  char buf[96];
  if (lo > INT_MIN + 1 && hi < INT_MAX) {
    std::snprintf(buf, sizeof buf, "from %d to %d", lo, hi);
  } else if (lo > INT_MIN + 1) {
    std::snprintf(buf, sizeof buf, "of at least %d", lo);
  } else if (hi < INT_MAX) {
    std::snprintf(buf, sizeof buf, "of at most %d", hi);
  } else {
    // Callers test for this empty text and leave out the space before it, so no message ends up
    // with a double space.
    buf[0] = '\0';
  }
  return buf;
}

// Float counterpart of int_range_text. Infinite or ±DBL_MAX bounds count as open. Example: 0 and 1
// print as "between 0 and 1" under %g.
std::string real_range_text(double lo, double hi) {
  char buf[128];
  // The largest finite double stands for "no bound" as infinity does.
  const bool has_lo = lo > -DBL_MAX;
  const bool has_hi = hi < DBL_MAX;
  if (has_lo && has_hi) {
    std::snprintf(buf, sizeof buf, "between %g and %g", lo, hi);
  } else if (has_lo) {
    std::snprintf(buf, sizeof buf, "of at least %g", lo);
  } else if (has_hi) {
    std::snprintf(buf, sizeof buf, "of at most %g", hi);
  } else {
    // With both sides open, only NA or NaN can fail the range test, so the text names that case
    // alone.
    std::snprintf(buf, sizeof buf, "that is not NA");
  }
  return buf;
}

// NA_INTEGER is INT_MIN, so without this test it would print as a large negative number.
std::string int_text(int x) { return x == NA_INTEGER ? "NA" : std::to_string(x); }

std::string real_text(double x) {
  // R_IsNA must come before ISNAN. ISNAN is true for both NA and NaN, so this order is what keeps
  // R's NA apart from a plain NaN.
  if (R_IsNA(x)) return "NA";
  if (ISNAN(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[64];
  // %.15g gives enough digits to show a value just past a bound, such as 1.00000000000001, without
  // padding 0.5 into 0.500000000000000.
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

}  // namespace

// Messages longer than the 511 characters that fit are cut off by vsnprintf. The thrown
// Rcpp::exception becomes an R error in the generated wrapper, and [[noreturn]] lets callers fall
// through after calling it.
[[noreturn]] void check_fail(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  throw Rcpp::exception(buf);
}

void check_int(const char* name, int x, int lo, int hi) {
  // NA is tested on its own because NA_INTEGER lies inside any range that starts at INT_MIN.
  // Example: check_int("start_a", 0, 1, 5) reports "`start_a` must be a whole number from 1 to 5,
  // not 0."
  if (x != NA_INTEGER && x >= lo && x <= hi) return;
  const std::string range = int_range_text(lo, hi);
  check_fail("`%s` must be a whole number%s%s, not %s.", name, range.empty() ? "" : " ",
             range.c_str(), int_text(x).c_str());
}

void check_real(const char* name, double x, double lo, double hi) {
  // Infinite values pass when the bounds are infinite. NA and NaN always fail.
  if (!ISNAN(x) && x >= lo && x <= hi) return;
  check_fail("`%s` must be a number %s, not %s.", name, real_range_text(lo, hi).c_str(),
             real_text(x).c_str());
}

void check_finite(const char* name, double x) {
  if (std::isfinite(x)) return;
  check_fail("`%s` must be a finite number, not %s.", name, real_text(x).c_str());
}

void check_positive(const char* name, double x) {
  // Inf fails here as well as zero, negatives and NaN.
  if (std::isfinite(x) && x > 0.0) return;
  check_fail("`%s` must be a finite number greater than 0, not %s.", name, real_text(x).c_str());
}

void check_prob(const char* name, double x) { check_real(name, x, 0.0, 1.0); }

void check_open_prob(const char* name, double x) {
  // Both ends are excluded. NaN fails because every comparison with it is false.
  if (x > 0.0 && x < 1.0) return;
  check_fail("`%s` must be a number strictly between 0 and 1, not %s.", name,
             real_text(x).c_str());
}

// The range is symmetric about zero, with kMaxSeed taken from dosewright.h.
void check_seed(const char* name, double x) { check_real(name, x, -kMaxSeed, kMaxSeed); }

void check_length(const char* name, std::ptrdiff_t n, std::ptrdiff_t want, const char* what) {
  if (n == want) return;
  // Singular wording only for exactly one element: want 1 prints "1 element", want 3 prints "3
  // elements".
  check_fail("`%s` must have %lld element%s (%s), not %lld.", name, static_cast<long long>(want),
             want == 1 ? "" : "s", what, static_cast<long long>(n));
}

void check_min_length(const char* name, std::ptrdiff_t n, std::ptrdiff_t min, const char* what) {
  if (n >= min) return;
  check_fail("`%s` must have at least %lld element%s (%s), not %lld.", name,
             static_cast<long long>(min), min == 1 ? "" : "s", what, static_cast<long long>(n));
}

// The loop stops at the first bad element and reports its 1-based position. The range text is
// built only on failure.
void check_ints(const char* name, const int* x, std::ptrdiff_t n, int lo, int hi) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int v = x[i];
    if (v != NA_INTEGER && v >= lo && v <= hi) continue;
    const std::string range = int_range_text(lo, hi);
    check_fail("`%s` must hold whole numbers%s%s; element %lld is %s.", name,
               range.empty() ? "" : " ", range.c_str(), static_cast<long long>(i + 1),
               int_text(v).c_str());
  }
}

void check_reals(const char* name, const double* x, std::ptrdiff_t n, double lo, double hi) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (!ISNAN(v) && v >= lo && v <= hi) continue;
    check_fail("`%s` must hold numbers %s; element %lld is %s.", name,
               real_range_text(lo, hi).c_str(), static_cast<long long>(i + 1),
               real_text(v).c_str());
  }
}

void check_probs(const char* name, const double* x, std::ptrdiff_t n) {
  check_reals(name, x, n, 0.0, 1.0);
}

void check_finites(const char* name, const double* x, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (std::isfinite(x[i])) continue;
    check_fail("`%s` must hold finite numbers; element %lld is %s.", name,
               static_cast<long long>(i + 1), real_text(x[i]).c_str());
  }
}

void check_positives(const char* name, const double* x, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (std::isfinite(x[i]) && x[i] > 0.0) continue;
    check_fail("`%s` must hold finite numbers greater than 0; element %lld is %s.", name,
               static_cast<long long>(i + 1), real_text(x[i]).c_str());
  }
}

// Half-open range: exactly 1.0 fails, and so does NaN.
void check_uniforms(const char* name, const double* x, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (x[i] >= 0.0 && x[i] < 1.0) continue;
    check_fail("`%s` must hold uniforms in [0, 1); element %lld is %s.", name,
               static_cast<long long>(i + 1), real_text(x[i]).c_str());
  }
}

// R logicals are stored as int, and NA_LOGICAL marks a missing value.
void check_no_na_logical(const char* name, const int* x, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (x[i] != NA_LOGICAL) continue;
    check_fail("`%s` must hold TRUE or FALSE; element %lld is NA.", name,
               static_cast<long long>(i + 1));
  }
}

// Each size is first held to [min_size, kMaxPatients], then the positive sizes are summed in long
// long and capped by kMaxPatients as a whole. Example: sizes 3, 3, 3 return 9.
long long check_cohorts(const char* name, const int* x, std::ptrdiff_t n, int min_size) {
  check_ints(name, x, n, min_size, kMaxPatients);
  long long total = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) total += x[i] > 0 ? x[i] : 0;
  if (total > kMaxPatients) {
    check_fail("`%s` must add up to at most %d patients, not %lld.", name, kMaxPatients, total);
  }
  return total;
}

void check_table_length(const char* name, std::ptrdiff_t len, long long need, const char* what) {
  if (len >= need) return;
  check_fail("`%s` must have at least %lld entries (%s), not %lld.", name, need, what,
             static_cast<long long>(len));
}

void check_table_n_max(const char* name, int n_max, long long reach) {
  // The range test comes first, so an NA n_max is reported as NA and never compared with reach.
  if (n_max == NA_INTEGER || n_max < 0 || n_max > kMaxTableN) {
    check_fail("`%s` must be a whole number from 0 to %d, not %s.", name, kMaxTableN,
               int_text(n_max).c_str());
  }
  if (n_max < reach) {
    check_fail("`%s` must be at least %lld, the most patients a dose can reach, not %d.", name,
               reach, n_max);
  }
}

// n[i] is checked before y[i], so y's upper bound is already a valid count. Example: y 4 with n 3
// reports element 1 as 4 with 3 patients.
void check_counts_within(const char* name_y, const int* y, const char* name_n, const int* n,
                         std::ptrdiff_t len) {
  for (std::ptrdiff_t i = 0; i < len; ++i) {
    if (n[i] == NA_INTEGER || n[i] < 0) {
      check_fail("`%s` must hold whole numbers of at least 0; element %lld is %s.", name_n,
                 static_cast<long long>(i + 1), int_text(n[i]).c_str());
    }
    if (y[i] == NA_INTEGER || y[i] < 0 || y[i] > n[i]) {
      check_fail("`%s` must hold whole numbers from 0 to the matching `%s`; element %lld is %s "
                 "with %d patients.",
                 name_y, name_n, static_cast<long long>(i + 1), int_text(y[i]).c_str(), n[i]);
    }
  }
}

// Sizes arrive as doubles so that products such as trials times cells cannot overflow an int.
void check_result_size(const char* name, double cells, double bytes) {
  if (cells > kMaxResultCells) {
    check_fail("`%s` asks for results of %.0f cells, more than the %.0f one call may return; "
               "run fewer trials per call.",
               name, cells, static_cast<double>(kMaxResultCells));
  }
  // Ask for the memory once before R allocates the results: a failed allocation inside R would
  // leave the call without unwinding its own frames.
  void* p = bytes > 0 ? std::malloc(static_cast<std::size_t>(bytes)) : nullptr;
  // The block is only a probe of available memory and is freed at once. A size of zero or less
  // asks for nothing.
  if (bytes > 0 && p == nullptr) {
    check_fail("`%s` asks for results of %.1f GB, more than memory can hold; run fewer trials "
               "per call.",
               name, bytes / 1e9);
  }
  std::free(p);
}

int check_boundary_tables(const int* b_e, std::ptrdiff_t n_e, const int* b_d, std::ptrdiff_t n_d,
                          const int* b_elim, std::ptrdiff_t n_elim) {
  // The lower bound INT_MIN + 1 used below shuts out only NA. b_e and b_d must match b_elim in
  // length, and that common length is returned.
  check_min_length("b_elim", n_elim, 1, "one per number of patients");
  if (n_elim > kMaxPatients) {
    check_fail("`b_elim` must have at most %d entries, not %lld.", kMaxPatients,
               static_cast<long long>(n_elim));
  }
  check_length("b_e", n_e, n_elim, "as many as `b_elim`");
  check_length("b_d", n_d, n_elim, "as many as `b_elim`");
  check_ints("b_e", b_e, n_e, INT_MIN + 1, INT_MAX);
  check_ints("b_d", b_d, n_d, INT_MIN + 1, INT_MAX);
  check_ints("b_elim", b_elim, n_elim, INT_MIN + 1, INT_MAX);
  return static_cast<int>(n_elim);
}

void check_matrix_shape(const char* name, int rows, int cols, const char* like, int want_rows,
                        int want_cols) {
  if (rows == want_rows && cols == want_cols) return;
  check_fail("`%s` must have the shape of `%s` (%d x %d), not %d x %d.", name, like, want_rows,
             want_cols, rows, cols);
}

void check_array_dims(const char* name, const int* dim, std::ptrdiff_t n_dim, int rank,
                      const char* what) {
  bool ok = dim != nullptr && n_dim == rank;
  // The first extent, the trial count, may be 0. Every later extent must be at least 1, and a
  // missing or non-integer dim fails.
  for (int k = 0; ok && k < rank; ++k) ok = dim[k] != NA_INTEGER && dim[k] >= (k == 0 ? 0 : 1);
  if (!ok) check_fail("`%s` must be an array with %d dimensions (%s).", name, rank, what);
}

int check_grid(const char* name_a, int n_a, const char* name_b, int n_b) {
  check_int(name_a, n_a, 1, kMaxPatients);
  check_int(name_b, n_b, 1, kMaxPatients);
  // The product is formed in long long, so the int it returns cannot overflow once it passes the
  // cap. Example: 4 by 5 levels give 20 combinations.
  if (static_cast<long long>(n_a) * n_b > kMaxPatients) {
    check_fail("`%s` times `%s` must be at most %d combinations, not %lld.", name_a, name_b,
               kMaxPatients, static_cast<long long>(n_a) * n_b);
  }
  return n_a * n_b;
}

// Rcpp::checkUserInterrupt throws when the user has interrupted R, so the loop that calls this
// ends through the usual error path.
void check_interrupt() { Rcpp::checkUserInterrupt(); }

}  // namespace dosewright
