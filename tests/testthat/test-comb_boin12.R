# Combination BOIN12: the native trial engine against the reference model, the OBDC selection and
# the logistic response model against independent computations, the rules' edge cases, argument
# checks of the routines and of the R API, and what the R API prints.

cb12_configs <- list(
  standard = list(),
  rho_positive = list(rho = 0.5),
  rho_negative_start_mid = list(rho = -0.6, start_a = 2L, start_b = 2L),
  conditional = list(outcome_model = 1L, true_eff = matrix(0.9, 3, 3),
                     true_eff_tox = rbind(c(0.3, 0.5, 0.6), c(0.4, 0.6, 0.7), c(0.5, 0.6, 0.7))),
  joint_score = list(u00 = 35, u11 = 50, rho = 0.3),
  ties_level_sum = list(utility_bench = 0, true_tox = matrix(0.05, 3, 3)),
  ties_random = list(utility_bench = 0, random_tiebreak = 1L, true_tox = matrix(0.05, 3, 3)),
  toxic_strict = list(strict_stop = 1L, start_a = 2L, start_b = 3L,
                      true_tox = rbind(c(0.3, 0.45, 0.6), c(0.45, 0.6, 0.7), c(0.6, 0.7, 0.8))),
  toxic_fallback = list(start_a = 3L, start_b = 3L,
                        true_tox = rbind(c(0.3, 0.45, 0.6), c(0.45, 0.6, 0.7), c(0.6, 0.7, 0.8))),
  futile_strict = list(strict_stop = 1L, start_a = 2L, start_b = 2L,
                       true_eff = rbind(c(0.3, 0.02, 0.4), c(0.02, 0.02, 0.02), c(0.4, 0.02, 0.5))),
  futile_fallback = list(start_a = 2L, start_b = 2L,
                         true_eff = rbind(c(0.3, 0.02, 0.4), c(0.02, 0.02, 0.02),
                                          c(0.4, 0.02, 0.5))),
  hold = list(n_hold = 0L, true_tox = matrix(0.3, 3, 3)),
  no_earlystop = list(n_earlystop = 0L),
  earlystop_regardless = list(n_earlystop = 6L, earlystop_regardless = TRUE),
  odd_cohorts = list(cohort_sizes = c(1L, 0L, 2L, -1L, 3L, 4L, 3L, 3L)),
  lowest_strict = list(ct_lowest = 0.6, true_tox = rbind(c(0.3, 0.4), c(0.4, 0.5)),
                       true_eff = rbind(c(0.3, 0.4), c(0.4, 0.5))),
  one_combination = list(true_tox = matrix(0.3), true_eff = matrix(0.3)),
  one_row = list(true_tox = matrix(c(0.05, 0.15, 0.3, 0.5), 1),
                 true_eff = matrix(c(0.1, 0.3, 0.5, 0.5), 1)),
  one_column = list(true_tox = matrix(c(0.05, 0.15, 0.3, 0.5), 4),
                    true_eff = matrix(c(0.1, 0.3, 0.5, 0.5), 4), random_tiebreak = 1L)
)

test_that("the native trial matches the reference model in every configuration", {
  rm(list = ls(ref_cb12_hits), envir = ref_cb12_hits)
  codes <- integer(0)
  for (nm in names(cb12_configs)) {
    a <- do.call(ref_cb12_args, cb12_configs[[nm]])
    set.seed(515)
    got <- native_cb12_simulate(a, 60L)
    after_native <- stats::runif(1)
    set.seed(515)
    want <- ref_cb12_simulate(a, 60L)
    after_ref <- stats::runif(1)
    expect_identical(got, want, label = nm)
    expect_identical(after_native, after_ref, label = paste(nm, "(stream position)"))
    codes <- c(codes, got$stop_code)
  }
  expect_setequal(unique(codes), 0:3)
  hits <- ls(ref_cb12_hits)
  expect_true(all(c("rank", "rank: hold", "de-escalate", "de-escalate: stay",
                    "de-escalate: strict stop", "neighbours: strict stop", "fallback",
                    "no admissible combination", "draw: random tie-break",
                    "draw: equal level sums") %in% hits), label = paste(hits, collapse = "; "))
  expect_true(any(grepl(", then early stop$", hits)))
})

test_that("simulation results have the documented layout and invariants", {
  a <- ref_cb12_args(cohort_sizes = c(3L, 0L, 3L, 2L, 3L))
  empty <- native_cb12_simulate(a, 0L)
  expect_identical(names(empty), c("n_pts", "n_tox", "n_resp", "n_tox_resp", "cohorts_used",
                                   "stop_code"))
  expect_identical(dim(empty$n_pts), c(0L, 3L, 3L))
  expect_identical(empty$cohorts_used, integer(0))
  set.seed(9)
  r <- native_cb12_simulate(a, 300L)
  expect_identical(dim(r$n_tox_resp), c(300L, 3L, 3L))
  csum <- cumsum(pmax(a$cohort_sizes, 0L))
  expect_equal(apply(r$n_pts, 1, sum), csum[r$cohorts_used])
  expect_true(all(r$n_tox_resp <= pmin(r$n_tox, r$n_resp)))
  expect_true(all(r$stop_code[r$cohorts_used < 5L] != 2L))
  # (1, 1) failing its own toxicity table stops every trial after one cohort.
  b <- ref_cb12_args(lowest_tox_ok_table = rep(0L, 37^2))
  set.seed(9)
  r <- native_cb12_simulate(b, 4L)
  expect_identical(r$cohorts_used, rep(1L, 4))
  expect_identical(r$stop_code, rep(0L, 4))
  # A DLT failure at (2, 1) eliminates (a, b) for a >= 2 and every b.
  tox <- rep(1L, 37^2)
  adm <- Dosewright:::cb12_admissible(
    matrix(c(3L, 3L, 0L, 0L, 0L, 0L, 0L, 0L, 0L), 3),
    matrix(c(0L, 3L, 0L, 0L, 0L, 0L, 0L, 0L, 0L), 3), matrix(0L, 3, 3),
    list(n_max = 36L, tox_ok = replace(tox, 3 * 37 + 3 + 1, 0L), lowest_tox_ok = tox,
         eff_ok = tox))
  expect_identical(adm$eliminated, rbind(c(FALSE, FALSE, FALSE), c(TRUE, TRUE, TRUE),
                                         c(TRUE, TRUE, TRUE)))
})

# Decisions of the R rules on hand-made grids (the rules the simulation is checked against).
test_that("the next-combination rule's edge cases", {
  rules <- list(A = 3L, B = 3L, lambda_e = 0.236, lambda_d = 0.359, n_hold = 6L,
                n_earlystop = 12L, earlystop_regardless = FALSE, random_tiebreak = 0L,
                strict_stop = 1L)
  nx <- Dosewright:::cb12_next_combination
  adm <- matrix(TRUE, 3, 3)
  n <- integer(9)
  n[5] <- 3L
  d <- rep(0.5, 9)
  # Equal desirabilities at (2, 2) and (3, 2): the larger level sum, without a draw.
  d2 <- replace(d, c(5, 6), 0.7)
  set.seed(1)
  r <- nx(rules, 5L, n, 0, adm, d2)
  expect_identical(r$next_combo, 6L)
  expect_false(r$drawn)
  expect_identical(stats::runif(1), {set.seed(1); stats::runif(1)})
  # (3, 2) and (2, 3) tied above the rest: one draw, u < 0.5 picking the lower drug A level.
  d3 <- replace(d, c(6, 8), 0.7)
  for (seed in 1:4) {
    set.seed(seed)
    u <- stats::runif(1)
    set.seed(seed)
    r <- nx(rules, 5L, n, 0, adm, d3)
    expect_true(r$drawn)
    expect_identical(r$next_combo, if (u < 0.5) 8L else 6L)
  }
  # p > lambda_e with n_hold patients: neither drug escalates.
  n6 <- replace(n, 5, 6L)
  r <- nx(rules, 5L, n6, 2 / 6, adm, replace(d, c(6, 8), 0.9))
  expect_identical(r$branch, "rank: hold")
  expect_identical(r$candidates, c(5L, 4L, 2L))
  # p >= lambda_d at (1, 1), still admissible: stay, even with strict stopping.
  n1 <- replace(integer(9), 1, 3L)
  r <- nx(rules, 1L, n1, 2 / 3, adm, d)
  expect_identical(r$next_combo, 1L)
  expect_identical(r$branch, "de-escalate: stay")
  # Elsewhere with nothing admissible below: strict stop.
  r <- nx(rules, 5L, n, 2 / 3, replace(adm, c(1, 2, 4), FALSE), d)
  expect_identical(r$stop_code, 3L)
  # Early stop only when the decision is to stay (or regardless).
  n12 <- replace(n, 5, 12L)
  expect_identical(nx(rules, 5L, n12, 0, adm, replace(d, 5, 0.9))$stop_code, 1L)
  expect_identical(nx(rules, 5L, n12, 0, adm, replace(d, 8, 0.9))$next_combo, 8L)
  rules$earlystop_regardless <- TRUE
  expect_identical(nx(rules, 5L, n12, 0, adm, replace(d, 8, 0.9))$stop_code, 1L)
  # Fallback: the nearest admissible combinations, then the lowest level sum.
  rules$strict_stop <- 0L
  far <- matrix(FALSE, 3, 3)
  far[3, 1] <- far[1, 3] <- far[3, 3] <- TRUE
  r <- nx(rules, 1L, n1, 0, far, d)
  expect_identical(r$branch, "fallback")
  expect_identical(r$candidates, c(3L, 7L))
})

test_that("the OBDC selection matches the reference model for both MTD limits", {
  for (nm in c("standard", "conditional", "toxic_fallback", "futile_fallback", "odd_cohorts",
               "one_row", "one_column", "lowest_strict")) {
    a <- do.call(ref_cb12_args, cb12_configs[[nm]])
    set.seed(33)
    sims <- native_cb12_simulate(a, 40L)
    stopped <- sims$stop_code %in% c(0L, 3L)
    stopped[c(2, 7)] <- NA
    exact <- comb_biviso(sims$n_pts, sims$n_tox)
    for (method in c(0L, 1L, 5L)) {
      for (target in if (method == 1L) c(0.3, 0.2) else 0.3) {
        lab <- sprintf("%s, mtd_method %d, target %s", nm, method, target)
        got <- native_cb12_select(a, sims, stopped, target, method)
        expect_identical(names(got), c("obd_a", "obd_b", "mtd_a", "mtd_b", "reason", "utility",
                                       "resp_est", "tox_est", "not_converged"))
        expect_identical(got$not_converged, 0L)
        expect_equal(got$tox_est, exact, tolerance = 1e-9, label = lab)
        treated <- sims$n_pts >= 1
        ran <- array(!is.na(got$resp_est), dim(treated))
        expect_identical(got$resp_est[ran], sims$n_resp[ran] / sims$n_pts[ran])
        expect_true(all(treated[ran]))
        want <- ref_cb12_select(a, sims, stopped, target, method, got$tox_est, got$resp_est)
        for (k in names(want)) expect_identical(got[[k]], want[[k]], label = paste(lab, k))
      }
    }
  }
})

test_that("the selection's worked cases", {
  a <- ref_cb12_args(true_tox = matrix(0.1, 3, 2), true_eff = matrix(0.3, 3, 2))
  one <- function(m) array(as.integer(m), c(1L, dim(m)))
  sel <- function(n, y, r, method, stopped = FALSE) {
    native_cb12_select(a, list(n_pts = one(n), n_tox = one(y), n_resp = one(r)), stopped, 0.3,
                       method)
  }
  # Equal utilities at (3, 1) and (1, 2): the smaller level sum wins over the lower index.
  n <- rbind(c(3, 3), c(3, 0), c(3, 0))
  y <- matrix(0, 3, 2)
  r <- rbind(c(0, 2), c(0, 0), c(2, 0))
  s <- sel(n, y, r, 1L)
  expect_identical(c(s$obd_a, s$obd_b), c(1L, 2L))
  expect_identical(s$resp_est[1, 1, 2], 2 / 3)
  expect_identical(s$utility[1, 3, 1], s$utility[1, 1, 2])
  # The overall MTD (3, 1) keeps drug B at its level, so (1, 2) is not eligible.
  s <- sel(n, y, r, 0L)
  expect_identical(c(s$mtd_a, s$mtd_b, s$obd_a, s$obd_b), c(3L, 1L, 3L, 1L))
  # Early stop: no selection, utilities and response estimates NA, DLT estimates all there.
  s <- sel(n, y, r, 0L, stopped = TRUE)
  expect_identical(c(s$obd_a, s$obd_b, s$mtd_a, s$mtd_b), rep(NA_integer_, 4))
  expect_identical(s$reason, 1L)
  expect_true(all(is.na(s$utility)) && all(is.na(s$resp_est)))
  expect_false(anyNA(s$tox_est))
  # Nothing admissible: reason 2 and no MTD, though combinations were treated.
  s <- sel(rbind(c(3, 0), c(0, 0), c(0, 0)), rbind(c(3, 0), c(0, 0), c(0, 0)), y, 0L)
  expect_identical(c(s$reason, s$mtd_a), c(2L, NA_integer_))
  # An MTD at (2, 2) keeps (1, 3) out unless each drug B level has its own limit.
  b <- ref_cb12_args(true_tox = matrix(0.1, 2, 3), true_eff = matrix(0.3, 2, 3))
  n <- rbind(c(3, 3, 3), c(3, 6, 0))
  y <- rbind(c(0, 0, 0), c(0, 2, 0))
  r <- rbind(c(0, 1, 3), c(0, 1, 0))
  sb <- function(method) {
    native_cb12_select(b, list(n_pts = one(n), n_tox = one(y), n_resp = one(r)), FALSE, 0.3,
                       method)
  }
  s0 <- sb(0L)
  s1 <- sb(1L)
  expect_identical(c(s0$mtd_a, s0$mtd_b), c(2L, 2L))
  expect_false(identical(c(s0$obd_a, s0$obd_b), c(1L, 3L)))
  expect_identical(c(s1$obd_a, s1$obd_b), c(1L, 3L))
  # No random stream is used, and repeated calls agree.
  set.seed(4)
  before <- .Random.seed
  expect_identical(sb(1L), s1)
  expect_identical(.Random.seed, before)
})

test_that("the logistic model agrees with an independent posterior computation", {
  u <- rep(c(-0.5, 0, 0.5), 3)
  v <- rep(c(-0.5, 0, 0.5), each = 3)
  S <- c(10^2, rep(2.5^2, 4))
  cases <- list(
    list(n = matrix(c(6L, 6L, 3L, 6L, 9L, 0L, 3L, 0L, 0L), 3),
         y = matrix(c(1L, 2L, 2L, 2L, 5L, 0L, 1L, 0L, 0L), 3)),
    list(n = matrix(c(3L, 3L, 0L, 3L, 0L, 0L, 0L, 0L, 0L), 3),
         y = matrix(c(0L, 3L, 0L, 3L, 0L, 0L, 0L, 0L, 0L), 3)),
    list(n = matrix(c(3L, 6L, 9L, 3L, 6L, 9L, 3L, 6L, 12L), 3),
         y = matrix(c(0L, 1L, 3L, 1L, 3L, 6L, 1L, 4L, 9L), 3)))
  set.seed(77)
  M <- 400L
  Z <- matrix(stats::rnorm(5 * M), M)
  chi <- stats::rchisq(M, 4)
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    d <- ref_cb12_data(as.vector(cs$n), as.vector(cs$y), u, v)
    mode <- ref_cb12_mode(d, S)
    # With every draw at the centre the estimate is the probability at the posterior mode.
    at_mode <- native_cb12_logistic(cs$n, cs$y, u, v, 10, 2.5, matrix(0, 1, 5), 4, 4, 0L)
    expect_equal(at_mode[cs$n > 0], stats::plogis(as.vector(d$X %*% mode)), tolerance = 1e-7,
                 label = paste("mode, case", k))
    expect_true(all(is.nan(at_mode[cs$n == 0])))
    for (setting in list(c(4, 2), c(4, 0), c(2, 1), c(30, 3))) {
      nu <- setting[1]
      passes <- setting[2]
      chi_nu <- stats::qchisq(stats::pnorm(Z[, 1]), nu)
      got <- native_cb12_logistic(cs$n, cs$y, u, v, 10, 2.5, Z, chi_nu, nu, as.integer(passes))
      want <- ref_cb12_is_mean(d, S, mode, Z, chi_nu, nu, passes)
      expect_equal(got[cs$n > 0], want, tolerance = 1e-6,
                   label = sprintf("case %d, df %s, %d passes", k, nu, passes))
    }
  }
  # One treated combination: a probability there, NaN elsewhere; no draws: 0 there.
  n1 <- matrix(c(0L, 0L, 0L, 0L, 3L, 0L, 0L, 0L, 0L), 3)
  y1 <- matrix(c(0L, 0L, 0L, 0L, 2L, 0L, 0L, 0L, 0L), 3)
  est <- native_cb12_logistic(n1, y1, u, v, 10, 2.5, Z, chi, 4, 2L)
  expect_true(est[2, 2] > 0 && est[2, 2] < 1)
  expect_true(all(is.nan(est[-5])))
  expect_identical(native_cb12_logistic(n1, y1, u, v, 10, 2.5, matrix(0, 0, 5), numeric(0), 4,
                                        2L)[2, 2], 0)
  expect_true(all(is.nan(native_cb12_logistic(matrix(0L, 3, 3), matrix(0L, 3, 3), u, v, 10, 2.5,
                                              Z, chi, 4, 2L))))
  # Deterministic given its draws: the random stream is neither used nor moved.
  set.seed(5)
  before <- .Random.seed
  again <- native_cb12_logistic(n1, y1, u, v, 10, 2.5, Z, chi, 4, 2L)
  expect_identical(again, est)
  expect_identical(.Random.seed, before)
})

test_that("the selection with the logistic model uses the model's estimates", {
  a <- ref_cb12_args()
  set.seed(21)
  sims <- native_cb12_simulate(a, 12L)
  stopped <- sims$stop_code %in% c(0L, 3L)
  M <- 300L
  m <- list(dose_a = rep(c(-0.5, 0, 0.5), 3), dose_b = rep(c(-0.5, 0, 0.5), each = 3),
            scale_intercept = 10, scale_coef = 2.5, normal = matrix(stats::rnorm(5 * M), M),
            chisq = stats::rchisq(M, 4), t_df = 4, is_iterations = 2L)
  got <- native_cb12_select(a, sims, stopped, 0.3, 0L, m)
  for (s in seq_along(stopped)) {
    n <- matrix(sims$n_pts[s, , ], 3)
    est <- native_cb12_logistic(n, matrix(sims$n_resp[s, , ], 3), m$dose_a, m$dose_b, 10, 2.5,
                                m$normal, m$chisq, 4, 2L)
    adm <- Dosewright:::cb12_admissible(n, matrix(sims$n_tox[s, , ], 3),
                                        matrix(sims$n_resp[s, , ], 3), ref_cb12_tables(a))
    if (!stopped[s] && any(adm$admissible)) {
      expect_identical(got$resp_est[s, , ][n > 0], est[n > 0])
    } else {
      expect_true(all(is.na(got$resp_est[s, , ])))
    }
  }
  want <- ref_cb12_select(a, sims, stopped, 0.3, 0L, got$tox_est, got$resp_est)
  for (k in names(want)) expect_identical(got[[k]], want[[k]], label = k)
})

test_that("the routines refuse bad arguments with errors that name them", {
  a <- ref_cb12_args(true_tox = matrix(0.1, 2, 2), true_eff = matrix(0.3, 2, 2),
                     cohort_sizes = rep(3L, 4), table_n_max = 12L)
  sim <- function(...) {
    b <- modifyList(a, list(...))
    native_cb12_simulate(b, if (is.null(b$n_sims)) 2L else b$n_sims)
  }
  cases <- list(
    list(list(n_sims = -1L), "`n_sims` must be a whole number of at least 0, not -1"),
    list(list(A = 0L), "`n_dose_a` must be a whole number from 1 to 1000000, not 0\\."),
    list(list(B = NA_integer_), "`n_dose_b` must be a whole number from 1 to 1000000, not NA\\."),
    list(list(A = 3L), "`true_tox` must have 6 elements \\(one per combination\\), not 4\\."),
    list(list(true_eff = c(0.3, 0.3, 1.2, 0.3)),
         "`true_eff` must hold numbers between 0 and 1; element 3 is 1\\.2\\."),
    list(list(true_eff_tox = c(0.3, NA, 0.3, 0.3)), "`true_eff_tox` .* element 2 is NA"),
    list(list(rho = 1.5), "`rho` must be a number between -1 and 1, not 1\\.5\\."),
    list(list(cohort_sizes = c(3L, NA)), "`cohort_sizes` must hold whole numbers of at most 1000000; element 2 is NA\\."),
    list(list(start_a = 3L), "`start_a` must be a whole number from 1 to 2, not 3\\."),
    list(list(start_b = 0L), "`start_b` must be a whole number from 1 to 2, not 0\\."),
    list(list(n_hold = NA_integer_), "`n_hold` must be a whole number, not NA"),
    list(list(lambda_d = NaN), "`lambda_d` must be a finite number, not NaN\\."),
    list(list(u11 = 120), "`u11` must be a number between 0 and 100, not 120\\."),
    list(list(prior_b = 0), "`prior_b` must be a finite number greater than 0, not 0"),
    list(list(utility_bench = -0.1), "`utility_bench` must be a number between 0 and 1, not -0\\.1\\."),
    list(list(table_n_max = -1L), "`table_n_max` must be a whole number from 0 to 46000, not -1\\."),
    list(list(eff_ok_table = 1:5), "`eff_ok_table` must have 169 elements \\(\\(table_n_max \\+ 1\\)\\^2\\), not 5\\."),
    list(list(cohort_sizes = rep(3L, 5)),
         "`table_n_max` must be at least 15, the most patients a dose can reach, not 12\\."))
  for (cs in cases) expect_error(do.call(sim, cs[[1]]), cs[[2]])
  # More trials than result arrays can hold are refused before memory is taken.
  expect_error(sim(n_sims = .Machine$integer.max),
               "`n_sims` asks for results of .* cells")
  # Refused before anything is drawn.
  set.seed(3)
  before <- .Random.seed
  expect_error(sim(start_b = 0L))
  expect_identical(.Random.seed, before)

  one <- function(m) array(as.integer(m), c(1L, dim(m)))
  n <- one(matrix(3L, 2, 2))
  sel <- function(...) {
    x <- list(n_pts_arr = n, n_tox_arr = n - 3L, n_resp_arr = n - 2L, early_stop = FALSE,
              target = 0.3, u00 = 40, u11 = 60, table_n_max = 12L, tox_ok_table = a$tox_ok_table,
              lowest_tox_ok_table = a$lowest_tox_ok_table, eff_ok_table = a$eff_ok_table,
              resp_source = 0L, mtd_method = 0L, dose_a = c(-0.5, 0.5, -0.5, 0.5),
              dose_b = c(-0.5, -0.5, 0.5, 0.5), scale_intercept = 10, scale_coef = 2.5,
              normal_draws = matrix(0.1, 3, 5), chisq_draws = c(1, 2, 3), t_df = 4,
              is_iterations = 1L)
    do.call(Dosewright:::comb_boin12_select_cpp, modifyList(x, list(...)))
  }
  expect_identical(sel()$reason, 0L)
  cases <- list(
    list(list(n_pts_arr = matrix(3L, 2, 2)), "`n_pts_arr` must be an array with 3 dimensions \\(trials, levels of drug A, levels of drug B\\)\\."),
    list(list(n_pts_arr = array(3L, c(1, 0, 2))), "`n_pts_arr` must be an array with 3 dimensions \\(trials, levels of drug A, levels of drug B\\)\\."),
    list(list(n_tox_arr = 1:3),
         "`n_tox_arr` must have 4 elements \\(the layout of `n_pts_arr`\\), not 3\\."),
    list(list(early_stop = c(FALSE, TRUE)), "`early_stop` must have 1 element \\(one per trial\\), not 2\\."),
    list(list(target = NA_real_), "`target` must be a number between 0 and 1, not NA\\."),
    list(list(n_pts_arr = n + 20L), "`n_pts_arr` must hold whole numbers from 0 to 12; element 1 is 23\\."),
    list(list(n_resp_arr = n + 1L), "`n_resp_arr` must hold whole numbers from 0 to the matching `n_pts_arr`; element 1 is 4 with 3 patients\\."),
    list(list(lowest_tox_ok_table = 1L), "`lowest_tox_ok_table` must have 169 elements \\(\\(table_n_max \\+ 1\\)\\^2\\), not 1\\."),
    list(list(mtd_method = NA_integer_), "`mtd_method` must be a whole number, not NA"),
    list(list(dose_a = 1:3), "`dose_a` must have 4 elements \\(one per combination\\), not 3\\."),
    list(list(dose_b = c(0, Inf, 0, 0)), "`dose_b` must hold finite numbers; element 2 is Inf"),
    list(list(scale_coef = 0), "`scale_coef` must be a finite number greater than 0, not 0"),
    list(list(normal_draws = matrix(0, 3, 4)), "`normal_draws` must have 5 columns"),
    list(list(normal_draws = matrix(0, 2, 5)), "`normal_draws` must have a row for each of the 3"),
    list(list(normal_draws = 1:15), "Not a matrix"),
    list(list(chisq_draws = c(1, 0, 1)), "`chisq_draws` must hold finite numbers greater than 0"),
    list(list(t_df = Inf), "`t_df` must be a finite number greater than 0"),
    list(list(is_iterations = -1L), "`is_iterations` must be a whole number from 0 to 1000"))
  for (cs in cases) expect_error(do.call(sel, cs[[1]]), cs[[2]])
  # The model's settings are not read when the response comes from the observed proportions.
  expect_identical(sel(resp_source = 1L, dose_a = numeric(0), normal_draws = matrix(0, 0, 5),
                       chisq_draws = numeric(0))$resp_est[1, 1, 1], 1 / 3)

  lg <- function(...) {
    x <- list(n_mat = matrix(3L, 2, 2), events_mat = matrix(1L, 2, 2),
              dose_a = c(-0.5, 0.5, -0.5, 0.5), dose_b = c(-0.5, -0.5, 0.5, 0.5),
              scale_intercept = 10, scale_coef = 2.5, normal_draws = matrix(0.1, 3, 5),
              chisq_draws = c(1, 2, 3), t_df = 4, is_iterations = 1L)
    do.call(Dosewright:::comb_boin12_logistic_cpp, modifyList(x, list(...)))
  }
  cases <- list(
    list(list(events_mat = matrix(1L, 2, 3)), "`events_mat` must have the shape of `n_mat` \\(2 x 2\\), not 2 x 3\\."),
    list(list(n_mat = matrix(c(3L, -1L, 3L, 3L), 2)), "`n_mat` must hold whole numbers of at least 0; element 2 is -1\\."),
    list(list(events_mat = matrix(4L, 2, 2)), "`events_mat` must hold whole numbers from 0 to"),
    list(list(scale_intercept = -1), "`scale_intercept` must be a finite number greater than 0"),
    list(list(chisq_draws = c(1, NA, 1)), "`chisq_draws` .* element 2 is NA"),
    list(list(normal_draws = matrix(NaN, 3, 5)), "`normal_draws` must hold finite numbers"),
    list(list(is_iterations = 5000L), "`is_iterations` must be a whole number from 0 to 1000"))
  for (cs in cases) expect_error(do.call(lg, cs[[1]]), cs[[2]])
})

cb12_small <- function(...) {
  comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 8, ...)
}
cb12_tox <- rbind(c(0.05, 0.10, 0.25), c(0.10, 0.25, 0.45))
cb12_eff <- rbind(c(0.15, 0.30, 0.45), c(0.30, 0.45, 0.50))

test_that("comb_boin12_design validates its arguments and builds BOIN12's tables", {
  expect_error(comb_boin12_design(0.3, 0.2, n_dose_a = 0, n_dose_b = 2, n_cohorts = 8),
               "`n_dose_a` must be a single whole number")
  expect_error(comb_boin12_design(1.2, 0.2, 2, 2, 8), "`target` must be a single number strictly")
  expect_error(cb12_small(start_combo = c(3, 1)), "`start_combo` must be a combination")
  expect_error(cb12_small(resp_model = "probit"), "`resp_model` must be one of \"logistic\"")
  expect_error(cb12_small(mtd_limit = NA), "`mtd_limit` must be one of")
  expect_error(cb12_small(dose_a = c(2, 1)), "`dose_a` must be a strictly increasing numeric")
  expect_error(cb12_small(dose_b = 1:2), "`dose_b` must be .* of 3 doses")
  expect_error(cb12_small(scale_coef = 0), "`scale_coef` must be a single number")
  expect_error(cb12_small(n_draws = 0), "`n_draws` must be a single whole number from 1")
  expect_error(cb12_small(t_df = -1), "`t_df` must be a single number")
  expect_error(cb12_small(is_iterations = 1.5), "`is_iterations` must be a single whole number")
  expect_error(cb12_small(cutoff_tox_lowest = 0.2), "`cutoff_tox_lowest` must be high enough")
  expect_error(cb12_small(n_hold = -1), "`n_hold` must be a single whole number")
  d <- cb12_small()
  b <- boin12_design(target = 0.3, eff_min = 0.2, n_cohorts = 8)
  expect_s3_class(d, c("comb_boin12_design", "dw_design"))
  expect_identical(d[c("lambda_e", "lambda_d", "utility_bench")],
                   b[c("lambda_e", "lambda_d", "utility_bench")])
  expect_identical(d$tables$tox_ok, b$tables$tox_ok)
  expect_identical(d$tables$lowest_tox_ok, b$tables$tox_ok)
  expect_false(identical(cb12_small(cutoff_tox_lowest = 0.8)$tables$lowest_tox_ok,
                         b$tables$tox_ok))
  expect_equal(mean(unique(d$covariate_b)), 0)
  expect_equal(stats::sd(unique(d$covariate_b)), 0.5)
  expect_equal(d$covariate_a, rep(c(-0.5, 0.5) / sqrt(2), 3))
})

test_that("simulate_oc runs the engine and the selection and is reproducible", {
  d <- cb12_small(resp_model = "observed")
  expect_error(simulate_oc(d, cb12_tox), "`true_eff` .* must be given")
  expect_error(simulate_oc(d, cb12_tox, true_eff = t(cb12_eff)), "`true_eff` must have 2 rows")
  expect_error(simulate_oc(d, cb12_tox, true_eff = cb12_eff, true_eff_tox = cb12_eff),
               "not both")
  expect_error(simulate_oc(d, cb12_tox, true_eff_tox = cb12_eff, true_eff_no_tox = cb12_eff,
                           rho = 0.3), "`rho` applies to the correlated model only")
  expect_error(simulate_oc(d, cb12_tox, true_eff = cb12_eff, nsims = 10),
               "Unknown argument `nsims` in simulate_oc\\(\\)")
  set.seed(8)
  before <- .Random.seed
  oc <- simulate_oc(d, cb12_tox, true_eff = cb12_eff, rho = 0.2, n_sims = 300, seed = 12,
                    progress = FALSE, keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(oc, simulate_oc(d, cb12_tox, true_eff = cb12_eff, rho = 0.2, n_sims = 300,
                                   seed = 12, progress = FALSE, keep_trials = TRUE))
  expect_s3_class(oc, c("comb_boin12_oc", "dw_grid_oc", "dw_oc"))
  expect_equal(sum(oc$doses$selected_pct) + sum(oc$no_selection$pct), 100)
  expect_identical(oc$extra$not_converged, 0L)
  # The trials are the native simulation's under the same seed.
  a <- Dosewright:::cb12_native_args(d)
  set.seed(12)
  raw <- Dosewright:::comb_boin12_simulate_cpp(
    300L, as.vector(cb12_tox), as.vector(cb12_eff), as.vector(cb12_eff), as.vector(cb12_eff),
    0L, 0.2, 2L, 3L, rep(3L, 8), 1L, 1L, a$n_earlystop, a$earlystop_regardless, a$n_hold,
    a$random_tiebreak, a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a,
    a$prior_b, a$utility_bench, a$table_n_max, a$tox_ok_table, a$lowest_tox_ok_table,
    a$eff_ok_table)
  for (k in names(raw)) expect_identical(oc$trials[[k]], raw[[k]], label = k)
  # Each trial's selection is what select_obd() gives for its counts.
  for (t in which(oc$trials$stop_code %in% c(1L, 2L))[1:5]) {
    s <- select_obd(d, oc$trials$n_pts[t, , ], oc$trials$n_tox[t, , ], oc$trials$n_resp[t, , ])
    expect_identical(s$obdc, if (is.na(oc$trials$obd_a[t])) NA_integer_ else
      c(oc$trials$obd_a[t], oc$trials$obd_b[t]))
  }
  # The logistic model changes the selection, not the trials: its importance-sampling draws
  # follow all the trials on the stream (whatever the chunks), serve every trial, and a run
  # without a seed leaves the stream after them.
  dl <- cb12_small(n_draws = 200)
  lg <- simulate_oc(dl, cb12_tox, true_eff = cb12_eff, rho = 0.2, n_sims = 300, seed = 12,
                    progress = FALSE, keep_trials = TRUE)
  expect_identical(lg$trials$n_pts, oc$trials$n_pts)
  expect_identical(lg$extra$resp_not_finite, 0L)
  set.seed(12)
  invisible(Dosewright:::comb_boin12_simulate_cpp(
    300L, as.vector(cb12_tox), as.vector(cb12_eff), as.vector(cb12_eff), as.vector(cb12_eff),
    0L, 0.2, 2L, 3L, rep(3L, 8), 1L, 1L, a$n_earlystop, a$earlystop_regardless, a$n_hold,
    a$random_tiebreak, a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a,
    a$prior_b, a$utility_bench, a$table_n_max, a$tox_ok_table, a$lowest_tox_ok_table,
    a$eff_ok_table))
  draws <- Dosewright:::cb12_draws(dl)
  after <- .Random.seed
  by_hand <- Dosewright:::cb12_select(dl, raw$n_pts, raw$n_tox, raw$n_resp,
                                      raw$stop_code %in% c(0L, 3L), draws)
  for (k in c("obd_a", "obd_b", "utility", "resp_est")) {
    expect_identical(lg$trials[[k]], by_hand[[k]], label = k)
  }
  set.seed(12)
  unseeded <- simulate_oc(dl, cb12_tox, true_eff = cb12_eff, rho = 0.2, n_sims = 300,
                          progress = FALSE)
  expect_identical(.Random.seed, after)
  expect_identical(unseeded$doses, lg$doses)
  # The conditional model passes its response probabilities.
  cm <- simulate_oc(d, cb12_tox, true_eff_tox = cb12_eff, true_eff_no_tox = cb12_eff / 2,
                    n_sims = 50, seed = 1, progress = FALSE)
  expect_equal(cm$extra$true_eff, cb12_tox * cb12_eff + (1 - cb12_tox) * cb12_eff / 2)
  expect_error(simulate_oc(d, cb12_tox, true_eff = cb12_eff, n_sims = 0),
               "`n_sims` must be a single whole number from 1 to 2147483647, not 0.", fixed = TRUE)
  # The per-trial estimates are kept with the trials, and only when asked for.
  expect_identical(dim(oc$trials$utility), c(300L, 2L, 3L))
  expect_null(simulate_oc(d, cb12_tox, true_eff = cb12_eff, n_sims = 5, seed = 1,
                          progress = FALSE)$trials)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(oc))
})

test_that("select_obd and next_dose check the trial data and answer by the rules", {
  d <- cb12_small()
  n <- rbind(c(3, 6, 6), c(3, 9, 3))
  y <- rbind(c(0, 1, 2), c(0, 2, 2))
  r <- rbind(c(0, 2, 3), c(1, 4, 2))
  expect_error(select_obd(d, n, y), "argument \"n_resp\" is missing")
  expect_error(select_obd(d, n, y, r + 5), "`n_resp` must not exceed `n_pts` at any combination")
  expect_error(select_obd(d, n, y, r, sed = 1), "Unknown argument `sed` in select_obd\\(\\)")
  expect_error(select_obd(d, n[, 1:2], y[, 1:2], r[, 1:2]), "`n_pts` must have 2 rows")
  set.seed(3)
  before <- .Random.seed
  s <- select_obd(d, n, y, r)
  expect_identical(.Random.seed, before)
  expect_identical(s, select_obd(d, n, y, r))
  expect_identical(s$reason_code, 0L)
  expect_true(s$eligible[s$obdc[1], s$obdc[2]])
  expect_identical(s$utility[s$obdc[1], s$obdc[2]], max(s$utility[s$eligible]))
  so <- select_obd(cb12_small(resp_model = "observed"), n, y, r)
  expect_identical(unname(so$resp_est), r / n)
  # Counts beyond the planned sample size extend the tables.
  big <- select_obd(d, n * 5, y * 5, r * 5)
  expect_identical(big$reason_code, 0L)

  nr <- rbind(c(3, 3, 0), c(0, 0, 0))
  z <- matrix(0, 2, 3)
  rr <- rbind(c(1, 2, 0), c(0, 0, 0))
  expect_error(next_dose(d, c(2, 1), nr, z, rr, z), "at least one patient at the current")
  expect_error(next_dose(d, c(1, 2), nr, z, rr, rr), "`n_tox_resp` must not exceed")
  expect_error(next_dose(d, c(1, 4), nr, z, rr, z), "`current` must be a combination")
  expect_error(next_dose(d, c(1, 2), nr, z, rr, z, extra = 1), "Unknown argument `extra`")
  # Responses at (1, 2): it stays, with the highest desirability.
  k <- next_dose(d, c(1, 2), nr, z, rr, z)
  expect_identical(k$decision, "stay")
  expect_identical(k$desirability[1, 2], max(k$desirability))
  # No responses: the untried (2, 2) and (1, 3) tie, and one runif() draw picks the lower drug A
  # level for u < 0.5.
  for (seed in 5:8) {
    set.seed(seed)
    u <- stats::runif(1)
    set.seed(seed)
    k <- next_dose(d, c(1, 2), nr, z, z, z)
    expect_identical(k$decision, "escalate")
    expect_identical(k$next_combo, if (u < 0.5) c(1L, 3L) else c(2L, 2L))
    expect_true(k$drawn)
  }
  # Three DLTs of three at (1, 1): nothing admissible.
  st <- next_dose(d, c(1, 1), rbind(c(3, 0, 0), z[2, ]), rbind(c(3, 0, 0), z[2, ]), z, z)
  expect_identical(st$decision, "stop")
  # Two DLTs of three at (1, 2): de-escalation to (1, 1).
  de <- next_dose(d, c(1, 2), nr, rbind(c(0, 2, 0), z[2, ]), z, z)
  expect_identical(c(de$decision, de$next_combo), c("de-escalate", "1", "1"))
  # The planned sample size reached: the rule still answers, and the print says so.
  full <- next_dose(d, c(1, 2), rbind(c(6, 12, 0), c(6, 0, 0)), z, rbind(c(2, 8, 0), c(2, 0, 0)),
                    z)
  expect_true(full$sample_size_reached)
  expect_output(print(full), "design's sample size of 24 patients is reached (24 treated)",
                fixed = TRUE)
  expect_false(k$sample_size_reached)
})

test_that("prints show the design, the operating characteristics and single-trial answers", {
  local_reproducible_output(width = 100)
  d <- cb12_small(cutoff_tox_lowest = 0.9)
  n <- rbind(c(3, 6, 6), c(3, 9, 3))
  y <- rbind(c(0, 1, 2), c(0, 2, 2))
  r <- rbind(c(0, 2, 3), c(1, 4, 2))
  expect_snapshot({
    d
    simulate_oc(cb12_small(resp_model = "observed"), cb12_tox, true_eff = cb12_eff,
                n_sims = 100, seed = 1, progress = FALSE)
    select_obd(d, n, y, r)
    next_dose(d, c(2, 2), n, y, r, pmin(y, r))
  })
})
