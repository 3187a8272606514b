# Combination BOIN: 3 x 4 grid, 12 cohorts of 3, target 0.3; and grids of 6 x 6 and 10 x 10.
local({
  # True DLT rates rising along both drugs, from 0.05 to 0.6.
  rising <- function(A, B) {
    outer(seq_len(A) - 1, seq_len(B) - 1, function(a, b) 0.05 + 0.55 * (a + b) / (A + B - 2))
  }
  comb_case <- function(A, B, n_cohorts, p = rising(A, B)) {
    d <- comb_boin_design(target = 0.3, n_dose_a = A, n_dose_b = B, n_cohorts = n_cohorts)
    tab <- d$tables
    cohorts <- rep(d$cohort_size, d$n_cohorts)
    list(native = function(n) {
      Dosewright:::comb_boin_simulate_cpp(n, as.vector(p), A, B, cohorts, 1L, 1L,
        d$n_earlystop, d$titration, d$extrasafe, d$target, d$cutoff_eli, d$offset, d$lambda_e,
        d$lambda_d, tab$b_e, tab$b_d, tab$b_elim)
    }, oc = function(n) simulate_oc(d, p, n_sims = n, progress = FALSE))
  }
  c34 <- comb_case(3, 4, 12, rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.30, 0.45),
                                   c(0.20, 0.30, 0.45, 0.60)))
  bench_design("Combination BOIN 3x4", c34$native, c34$oc)
  c66 <- comb_case(6, 6, 20)
  bench_grid("Combination BOIN 6x6, 20 cohorts", function(n) c66$native(as.integer(n)),
             c66$oc)
  c1010 <- comb_case(10, 10, 30)
  bench_grid("Combination BOIN 10x10, 30 cohorts", function(n) c1010$native(as.integer(n)),
             c1010$oc)
})
