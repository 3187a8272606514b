# BOIN12: the native trial engine and OBD selection against the reference model, the rules'
# worked values, and the R API.

b12_configs <- list(
  standard = list(),
  rho_positive = list(rho = 0.5),
  rho_negative_start_2 = list(rho = -0.7, start_dose = 2L),
  rho_one = list(rho = 1),
  conditional = list(outcome_model = 1L, true_eff = c(0.9, 0.9, 0.9, 0.9)),
  joint_score = list(u00 = 35, u11 = 50, rho = 0.3),
  ties_highest = list(utility_bench = 0, true_tox = c(0.05, 0.1, 0.15, 0.2)),
  ties_random = list(utility_bench = 0, random_tiebreak = 1L, true_tox = c(0.05, 0.1, 0.15, 0.2)),
  ties_random_zero = list(utility_bench = 1, random_tiebreak = 1L, outcome_model = 1L),
  ties_random_one_patient = list(cohort_sizes = rep(1L, 20), true_tox = c(0, 0, 0, 0),
                                 true_eff = c(1, 1, 1, 1), random_tiebreak = 1L),
  strict_toxic = list(strict_stop = 1L, true_tox = c(0.3, 0.5, 0.6, 0.7),
                      true_eff = c(0.05, 0.1, 0.3, 0.3)),
  fallback_toxic = list(true_tox = c(0.3, 0.5, 0.6, 0.7), true_eff = c(0.05, 0.1, 0.3, 0.3)),
  strict_futile = list(strict_stop = 1L, true_eff = c(0.02, 0.05, 0.3, 0.02), start_dose = 2L),
  fallback_futile = list(true_eff = c(0.02, 0.05, 0.3, 0.02), start_dose = 2L, n_explore = 100L),
  explore = list(n_explore = 3L),
  explore_needs_current = list(n_explore = 3L, explore_needs_current = 1L,
                               true_eff = c(0.01, 0.4, 0.5, 0.55)),
  hold = list(n_hold = 0L, true_tox = c(0.25, 0.3, 0.35, 0.4)),
  no_earlystop = list(n_earlystop = 0L),
  earlystop_regardless = list(n_earlystop = 6L, earlystop_regardless = TRUE),
  odd_cohorts = list(cohort_sizes = c(1L, 0L, 2L, -1L, 3L, 4L, 3L, 3L)),
  one_dose = list(true_tox = 0.5, true_eff = 0.1, true_eff_no_tox = 0.1, true_eff_tox = 0.1),
  flat_prior = list(prior_a = 0.5, prior_b = 2, utility_bench = 0.3),
  # Shapes the R API never passes: every desirability is NaN and no candidate is usable.
  nan_desirability = list(prior_a = -100),
  nan_one_dose = list(prior_a = -100, true_tox = 0.1, true_eff = 0.5, true_eff_no_tox = 0.5,
                      true_eff_tox = 0.5)
)

test_that("the native BOIN12 trial matches the reference model in every configuration", {
  rm(list = ls(ref_b12_hits), envir = ref_b12_hits)
  for (nm in names(b12_configs)) {
    a <- do.call(ref_b12_args, b12_configs[[nm]])
    set.seed(20260)
    got <- native_b12_simulate(a, 150L)
    after_native <- stats::runif(1)
    set.seed(20260)
    want <- ref_b12_simulate(a, 150L)
    after_ref <- stats::runif(1)
    expect_identical(got, want, label = nm)
    expect_identical(after_native, after_ref, label = paste(nm, "(stream position)"))
  }
  # The table of configurations takes every branch of the decision.
  expect_setequal(ls(ref_b12_hits), c(
    "explore", "de-escalate", "de-escalate: strict stop", "de-escalate: stay", "hold", "rank",
    "tie: random", "tie: highest", "fallback: strict stop", "fallback: one dose",
    "fallback: search", "fallback: none found", "early stop: regardless", "early stop: stay",
    "no admissible dose"))
})

test_that("the configurations reach every stop code and both tie-break paths", {
  codes <- integer(0)
  for (nm in names(b12_configs)) {
    set.seed(1)
    codes <- c(codes, native_b12_simulate(do.call(ref_b12_args, b12_configs[[nm]]),
                                          150L)$stop_code)
  }
  expect_setequal(unique(codes), 0:3)
  # A random tie-break consumes uniforms beyond the two per patient.
  a <- do.call(ref_b12_args, b12_configs$ties_random)
  set.seed(3)
  r <- native_b12_simulate(a, 50L)
  u <- stats::runif(1)
  set.seed(3)
  stats::runif(2 * sum(r$n_pts))
  expect_false(identical(u, stats::runif(1)))
  a$random_tiebreak <- 0L
  set.seed(3)
  r <- native_b12_simulate(a, 50L)
  u <- stats::runif(1)
  set.seed(3)
  stats::runif(2 * sum(r$n_pts))
  expect_identical(u, stats::runif(1))
})

test_that("the memo changes no bit of the simulation or the selection", {
  for (nm in c("standard", "joint_score", "ties_random", "conditional", "flat_prior")) {
    a <- do.call(ref_b12_args, b12_configs[[nm]])
    plain <- a
    plain$tox_ok_table <- structure(a$tox_ok_table, dw_no_memo = TRUE)
    set.seed(11)
    with_memo <- native_b12_simulate(a, 300L)
    set.seed(11)
    without <- native_b12_simulate(plain, 300L)
    expect_identical(with_memo, without, label = nm)
    stopped <- with_memo$stop_code %in% c(0L, 3L)
    expect_identical(native_b12_select(a, with_memo, stopped, 0.3, 2L),
                     native_b12_select(plain, with_memo, stopped, 0.3, 2L), label = nm)
  }
})

test_that("simulation results have the documented shape and invariants", {
  a <- ref_b12_args(cohort_sizes = c(3L, 0L, 3L, 2L, 3L))
  empty <- native_b12_simulate(a, 0L)
  expect_identical(names(empty), c("n_pts", "n_tox", "n_resp", "n_tox_resp", "cohorts_used",
                                   "stop_code"))
  expect_identical(dim(empty$n_pts), c(0L, 4L))
  expect_identical(empty$stop_code, integer(0))
  set.seed(5)
  r <- native_b12_simulate(a, 400L)
  csum <- cumsum(pmax(a$cohort_sizes, 0L))
  expect_equal(rowSums(r$n_pts), csum[r$cohorts_used])
  expect_true(all(r$n_tox_resp <= pmin(r$n_tox, r$n_resp)))
  expect_true(all(r$stop_code[r$cohorts_used < 5L] != 2L))
  # Every dose inadmissible after the first cohort: one cohort, stop code 0.
  b <- ref_b12_args(tox_ok_table = rep(0L, 31 * 31))
  set.seed(5)
  r <- native_b12_simulate(b, 3L)
  expect_identical(r$cohorts_used, rep(1L, 3))
  expect_identical(r$stop_code, rep(0L, 3))
})

test_that("the OBD selection matches the reference model for each utility method", {
  for (nm in c("standard", "conditional", "joint_score", "fallback_toxic", "odd_cohorts",
               "ties_highest", "one_dose")) {
    a <- do.call(ref_b12_args, b12_configs[[nm]])
    set.seed(8)
    sims <- native_b12_simulate(a, 120L)
    stopped <- sims$stop_code %in% c(0L, 3L)
    stopped[c(2, 5)] <- NA
    for (method in c(1L, 2L, 3L, 7L)) {
      for (target in c(0.3, 0.15)) {
        got <- native_b12_select(a, sims, stopped, target, method)
        want <- lapply(seq_len(nrow(sims$n_pts)), function(s) {
          ref_b12_select(a, sims$n_pts[s, ], sims$n_tox[s, ], sims$n_resp[s, ],
                         sims$n_tox_resp[s, ], isTRUE(stopped[s]), target, method)
        })
        lab <- sprintf("%s, method %d, target %s", nm, method, target)
        expect_identical(got$obd, vapply(want, `[[`, 1L, "obd"), label = lab)
        expect_identical(got$reason, vapply(want, `[[`, 1L, "reason"), label = lab)
        expect_identical(got$utility, do.call(rbind, lapply(want, `[[`, "utility")),
                         label = lab)
      }
    }
  }
})

test_that("the rules reproduce their worked values", {
  # One DLT-and-response, one response, one neither with u00 = 40, u11 = 60: x = 2.0.
  a <- ref_b12_args(u00 = 40, u11 = 60)
  sims <- list(n_pts = matrix(3L, 1, 1), n_tox = matrix(1L, 1, 1), n_resp = matrix(2L, 1, 1),
               n_tox_resp = matrix(1L, 1, 1))
  expect_equal(native_b12_select(a, sims, FALSE, 0.3, 1L)$utility[1, 1], 100 * 2 / 3)
  expect_identical(ref_b12_quasi(3, 1, 2, 1, 40, 60), 2)
  # Scores 100, 100 and 0: utility entry 66.67 by the observed utility.
  sims <- list(n_pts = matrix(3L, 1, 1), n_tox = matrix(1L, 1, 1), n_resp = matrix(2L, 1, 1),
               n_tox_resp = matrix(0L, 1, 1))
  expect_equal(native_b12_select(a, sims, FALSE, 0.3, 1L)$utility[1, 1], 200 / 3)
  # u00 + u11 within 1e-9 of 100: x_TE drops out exactly.
  a2 <- ref_b12_args(u00 = 35, u11 = 65 + 1e-10)
  s1 <- list(n_pts = matrix(6L, 1, 1), n_tox = matrix(2L, 1, 1), n_resp = matrix(3L, 1, 1),
             n_tox_resp = matrix(2L, 1, 1))
  s0 <- s1
  s0$n_tox_resp[] <- 0L
  expect_identical(native_b12_select(a2, s1, FALSE, 0.3, 1L)$utility,
                   native_b12_select(a2, s0, FALSE, 0.3, 1L)$utility)
  # No data: the desirability is the prior's upper tail, 1 - bench for a uniform prior.
  for (bench in c(0.2, 0.45, 0.6)) expect_equal(ref_b12_desir(0, 0, 1, 1, bench), 1 - bench)
})

# Trials whose outcomes are forced by probabilities 0 and 1: the dose of the second cohort shows
# the decision after the first. Tables accept every count unless a case says otherwise.
b12_forced <- function(...) {
  over <- list(...)
  base <- list(true_tox = c(0, 0, 0), true_eff = c(1, 1, 1), true_eff_no_tox = c(1, 1, 1),
               true_eff_tox = c(1, 1, 1), cohort_sizes = c(3L, 1L), utility_bench = 0,
               n_explore = 100L, n_earlystop = 0L, table_n_max = 10L,
               tox_ok_table = rep(1L, 121), eff_ok_table = rep(1L, 121))
  base[names(over)] <- over
  do.call(ref_b12_args, base)
}

test_that("forced trials show each decision rule", {
  futile_untried <- replace(rep(1L, 121), 1L, 0L)
  cases <- list(
    list("equal desirabilities go to the higher dose", b12_forced(), c(3, 1, 0), 2L, 0),
    list("direct escalation draws nothing", b12_forced(n_explore = 3L, random_tiebreak = 1L,
                                                        cohort_sizes = c(3L, 3L)),
         c(3, 3, 0), 2L, 0),
    list("direct escalation from an inadmissible dose", b12_forced(
      n_explore = 3L, strict_stop = 1L, true_tox = c(1, 1, 1), true_eff = c(0, 1, 1),
      lambda_e = 0.5, lambda_d = 1.5, n_hold = 3L,
      eff_ok_table = replace(rep(1L, 121), 3 * 11 + 1, 0L)), c(3, 1, 0), 2L, 0),
    list("direct escalation needs the current dose", b12_forced(
      n_explore = 3L, explore_needs_current = 1L, strict_stop = 1L, true_tox = c(1, 1, 1),
      true_eff = c(0, 1, 1), lambda_e = 0.5, lambda_d = 1.5, n_hold = 3L,
      eff_ok_table = replace(rep(1L, 121), 3 * 11 + 1, 0L)), c(3, 0, 0), 3L, 0),
    list("hold keeps the next dose out", b12_forced(true_tox = c(1, 1, 1), lambda_e = 0.5,
                                                    lambda_d = 1.5, n_hold = 3L),
         c(4, 0, 0), 2L, 0),
    list("below n_hold the next dose is ranked", b12_forced(true_tox = c(1, 1, 1),
                                                            lambda_e = 0.5, lambda_d = 1.5,
                                                            n_hold = 4L), c(3, 1, 0), 2L, 0),
    list("strict stop never stops at dose 1", b12_forced(true_tox = c(1, 0, 0),
                                                         strict_stop = 1L), c(4, 0, 0), 2L, 0),
    list("strict stop without a lower admissible dose", b12_forced(
      start_dose = 2L, true_tox = c(0, 1, 0), strict_stop = 1L, eff_ok_table = futile_untried),
      c(0, 3, 0), 3L, 0),
    list("no lower admissible dose: stay", b12_forced(
      start_dose = 2L, true_tox = c(0, 1, 0), eff_ok_table = futile_untried), c(0, 4, 0), 2L, 0),
    list("de-escalation to the highest admissible lower dose", b12_forced(
      start_dose = 3L, true_tox = c(0, 0, 1)), c(0, 1, 3), 2L, 0),
    list("early stop only when staying", b12_forced(n_earlystop = 3L), c(3, 1, 0), 2L, 0),
    list("early stop regardless", b12_forced(n_earlystop = 3L, earlystop_regardless = TRUE),
         c(3, 0, 0), 1L, 0),
    list("early stop when staying", b12_forced(n_earlystop = 3L, true_tox = c(1, 1, 1),
                                               lambda_e = 0.5, lambda_d = 1.5, n_hold = 3L),
         c(3, 0, 0), 1L, 0),
    list("random tie-break draws one uniform", b12_forced(random_tiebreak = 1L), NULL, 2L, 2)
  )
  for (cs in cases) {
    a <- cs[[2]]
    set.seed(42)
    r <- native_b12_simulate(a, 1L)
    nxt <- stats::runif(1)
    set.seed(42)
    draws <- stats::runif(2 * sum(r$n_pts) + cs[[5]] + 1)
    expect_identical(nxt, draws[length(draws)], label = cs[[1]])
    want <- cs[[3]]
    if (is.null(want)) {
      # Tie between doses 1 and 2 broken by the seventh uniform: dose 1 below 1/2.
      want <- if (draws[7] < 0.5) c(4, 0, 0) else c(3, 1, 0)
    }
    expect_identical(as.vector(r$n_pts), as.integer(want), label = cs[[1]])
    expect_identical(r$stop_code, cs[[4]], label = cs[[1]])
  }
})
