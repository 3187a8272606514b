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

# ---- R API ----

test_that("boin12_design computes BOIN's boundaries and the acceptability tables", {
  d <- boin12_design(target = 0.3, eff_min = 0.25, n_cohorts = 10)
  expect_equal(round(c(d$lambda_e, d$lambda_d), 3), c(0.236, 0.359))
  expect_identical(c(d$u11, d$u00, d$prior_a, d$prior_b, d$cutoff_tox, d$cutoff_eff),
                   c(60, 40, 1, 1, 0.95, 0.9))
  ref <- ref_b12_tables(30L, 0.3, 0.25, 0.95, 0.9)
  expect_identical(d$tables$n_max, 30L)
  expect_identical(d$tables$tox_ok, ref$tox)
  expect_identical(d$tables$eff_ok, ref$eff)
  # 3 DLTs in 3 patients: P(p > 0.3) = 1 - 0.3^4 > 0.95; 2 in 3 is acceptable.
  expect_identical(d$tables$elim[4], 3L)
  # Default benchmark: halfway between the utility of (0.3, 0.25), independent, and 100.
  u <- function(pt, pe) 100 * pe * (1 - pt) + 40 * (1 - pt) * (1 - pe) + 60 * pt * pe
  expect_equal(d$utility_bench, (u(0.3, 0.25) + (100 - u(0.3, 0.25)) / 2) / 100)
  expect_equal(boin12_design(0.35, 0.25, 10)$utility_bench, 0.705)
  expect_identical(boin12_design(0.3, 0.25, 10, utility_bench = 0.6)$utility_bench, 0.6)
})

test_that("simulate_oc runs the engine and the selection as documented", {
  d <- boin12_design(target = 0.3, eff_min = 0.25, n_cohorts = 8, random_tiebreak = TRUE,
                     utility_method = "desirability")
  p_t <- c(0.05, 0.1, 0.25, 0.4)
  p_e <- c(0.1, 0.3, 0.5, 0.5)
  oc <- simulate_oc(d, p_t, true_eff = p_e, rho = 0.4, n_sims = 1500, seed = 9,
                    progress = FALSE, keep_trials = TRUE)
  expect_s3_class(oc, c("boin12_oc", "dw_oc"))
  a <- Dosewright:::boin12_native_args(d)
  set.seed(9)
  sims <- Dosewright:::boin12_simulate_cpp(1500L, p_t, p_e, p_e, p_e, 0L, 0.4,
    rep(3L, 8), a$start_dose, a$n_earlystop, a$earlystop_regardless, a$n_hold, a$n_explore,
    a$random_tiebreak, a$strict_stop, a$explore_needs_current, a$lambda_e, a$lambda_d, a$u00,
    a$u11, a$prior_a, a$prior_b, a$utility_bench, a$table_n_max, a$tox_ok_table,
    a$eff_ok_table)
  for (nm in names(sims)) expect_identical(oc$trials[[nm]], sims[[nm]], label = nm)
  stopped <- sims$stop_code %in% c(0L, 3L)
  sel <- native_b12_select(c(a, list()), sims, stopped, 0.3, 2L)
  expect_identical(oc$trials$obd, sel$obd)
  expect_equal(oc$doses$selected_pct, 100 * tabulate(sel$obd, 4) / 1500)
  expect_equal(oc$doses$Patients_mean, colMeans(sims$n_pts))
  expect_equal(oc$doses$Responses_mean, colMeans(sims$n_resp))
  j <- Dosewright:::boin12_joint_prob(p_t, p_e, 0.4)
  expect_equal(oc$doses$`True utility`, 100 * (p_e - j) + 40 * (1 - p_t - p_e + j) + 60 * j)
  # Joint probability of the latent normal model: P(Z1 < qnorm(a), Z2 < qnorm(b)) by Monte Carlo.
  set.seed(2)
  z1 <- stats::rnorm(2e5)
  z2 <- 0.4 * z1 + sqrt(1 - 0.16) * stats::rnorm(2e5)
  expect_equal(Dosewright:::boin12_joint_prob(0.25, 0.5, 0.4),
               mean(z1 < stats::qnorm(0.25) & z2 < stats::qnorm(0.5)), tolerance = 0.02)
  expect_identical(Dosewright:::boin12_joint_prob(c(0.2, 0.3), c(0.5, 0.1), 1), c(0.2, 0.1))
  # The seed leaves the caller's stream alone; without it the stream continues.
  set.seed(4)
  before <- .Random.seed
  simulate_oc(d, p_t, true_eff = p_e, n_sims = 20, seed = 1, progress = FALSE)
  expect_identical(.Random.seed, before)
  grDevices::pdf(NULL)
  expect_s3_class(plot(oc), "dw_oc")
  grDevices::dev.off()
})

test_that("the conditional model passes its response probabilities", {
  d <- boin12_design(target = 0.3, eff_min = 0.2, n_cohorts = 6)
  p_t <- c(0.1, 0.3, 0.5)
  e_t <- c(0.6, 0.7, 0.8)
  e_n <- c(0.2, 0.3, 0.4)
  oc <- simulate_oc(d, p_t, true_eff_tox = e_t, true_eff_no_tox = e_n, n_sims = 200,
                    seed = 3, progress = FALSE, keep_trials = TRUE)
  a <- ref_b12_args(true_tox = p_t, true_eff = p_t * e_t + (1 - p_t) * e_n,
                    true_eff_no_tox = e_n, true_eff_tox = e_t, outcome_model = 1L,
                    cohort_sizes = rep(3L, 6), n_earlystop = 100L, n_hold = 6L, n_explore = 6L,
                    lambda_e = d$lambda_e, lambda_d = d$lambda_d,
                    utility_bench = d$utility_bench, table_n_max = 18L,
                    tox_ok_table = d$tables$tox_ok, eff_ok_table = d$tables$eff_ok)
  set.seed(3)
  ref <- ref_b12_simulate(a, 200L)
  expect_identical(oc$trials$n_pts, ref$n_pts)
  expect_identical(oc$trials$n_tox_resp, ref$n_tox_resp)
  expect_equal(oc$doses$`True response rate`, p_t * e_t + (1 - p_t) * e_n)
  expect_equal(oc$doses$`True utility`,
               100 * (1 - p_t) * e_n + 40 * (1 - p_t) * (1 - e_n) + 60 * p_t * e_t)
})

test_that("select_obd reports the OBD, the MTD estimate and admissibility", {
  d <- boin12_design(target = 0.3, eff_min = 0.25, n_cohorts = 10, utility_method = "observed")
  s <- select_obd(d, n_pts = c(3, 6, 9, 6), n_tox = c(0, 1, 2, 4), n_resp = c(0, 2, 6, 5),
                  n_tox_resp = c(0, 0, 1, 3))
  expect_s3_class(s, "dw_obd")
  # Isotonic DLT rates 0, 1/6, 2/9, 2/3: dose 3 is closest to 0.3.
  expect_identical(s$mtd, 3L)
  # Scores summed: 3 x 40; 3 x 40 + 2 x 100; 40 + 5 x 100 + 60; 2 x 100 + 3 x 60 + 0.
  x <- c(120, 320, 640, 380) / 100
  expect_equal(s$table$utility, 100 * x / c(3, 6, 9, 6))
  expect_identical(s$obd, 3L)
  expect_identical(s$table$eligible, c(TRUE, TRUE, TRUE, FALSE))
  # Too toxic at dose 2: doses 2 to 4 inadmissible, dose 1 futile is not (3 patients, 0 resp).
  s2 <- select_obd(d, n_pts = c(3, 3, 0, 0), n_tox = c(0, 3, 0, 0), n_resp = c(0, 3, 0, 0),
                   n_tox_resp = c(0, 3, 0, 0))
  expect_identical(s2$table$admissible, c(TRUE, FALSE, FALSE, FALSE))
  expect_identical(s2$obd, 1L)
  # Nothing admissible: no OBD, reason 2.
  s3 <- select_obd(d, n_pts = c(3, 0), n_tox = c(3, 0), n_resp = c(0, 0), n_tox_resp = c(0, 0))
  expect_true(is.na(s3$obd))
  expect_identical(s3$reason_code, 2L)
  # Counts beyond the design's tables are covered by extended tables.
  s4 <- select_obd(d, n_pts = c(40, 3), n_tox = c(2, 1), n_resp = c(20, 1),
                   n_tox_resp = c(1, 0))
  expect_identical(s4$obd, 1L)
  expect_output(print(s), "Selected OBD: dose 3")
  expect_output(print(s3), "No OBD selected")
  expect_output(print(d), "BOIN12 design")
})

test_that("exported BOIN12 functions reject bad arguments with clear messages", {
  d <- boin12_design(0.3, 0.25, 5)
  errs <- list(
    list(quote(boin12_design(1.2, 0.25, 10)), "`target` must be a single number strictly between 0 and 1, not 1.2."),
    list(quote(boin12_design(0.3, 0, 10)), "`eff_min` must be a single number strictly between 0 and 1, not 0."),
    list(quote(boin12_design(0.3, 0.25, 0)), "`n_cohorts` must be a single whole number from 1 to 1000"),
    list(quote(boin12_design(0.3, 0.25, 500, cohort_size = 3)), "`n_cohorts \\* cohort_size` must be at most 1000"),
    list(quote(boin12_design(0.3, 0.25, 10, u11 = 120)), "`u11` must be a single number between 0 and 100, not 120."),
    list(quote(boin12_design(0.3, 0.25, 10, u00 = NA)), "`u00` must be a single number between 0 and 100, not NA."),
    list(quote(boin12_design(0.3, 0.25, 10, utility_bench = 1)), "`utility_bench` must be a single number strictly between 0 and 1"),
    list(quote(boin12_design(0.3, 0.25, 10, prior_a = 0)), "`prior_a` must be a single number greater than 0, not 0."),
    list(quote(boin12_design(0.3, 0.25, 10, prior_b = "a")), "`prior_b` must be a single number"),
    list(quote(boin12_design(0.3, 0.25, 10, cutoff_tox = 1)), "`cutoff_tox` must be a single number strictly between 0 and 1"),
    list(quote(boin12_design(0.3, 0.25, 10, cutoff_eff = -1)), "`cutoff_eff` must be a single number strictly between 0 and 1"),
    list(quote(boin12_design(0.01, 0.25, 10)), "`cutoff_tox` must be high enough that a dose without DLTs"),
    list(quote(boin12_design(0.3, 0.99, 10)), "`cutoff_eff` must be high enough that a dose where every patient"),
    list(quote(boin12_design(0.3, 0.25, 10, p_saf = 0.4)), "`p_saf` must be a single number strictly between 0 and 0.3"),
    list(quote(boin12_design(0.3, 0.25, 10, n_earlystop = -1)), "`n_earlystop` must be a single whole number of at least 0"),
    list(quote(boin12_design(0.3, 0.25, 10, n_hold = 1.5)), "`n_hold` must be a single whole number"),
    list(quote(boin12_design(0.3, 0.25, 10, n_explore = NULL)), "`n_explore` must be a single whole number of at least 0, not NULL."),
    list(quote(boin12_design(0.3, 0.25, 10, random_tiebreak = 1)), "`random_tiebreak` must be TRUE or FALSE, not 1."),
    list(quote(boin12_design(0.3, 0.25, 10, strict_stop = NA)), "`strict_stop` must be TRUE or FALSE, not NA."),
    list(quote(boin12_design(0.3, 0.25, 10, explore_needs_current = "yes")), "`explore_needs_current` must be TRUE or FALSE"),
    list(quote(boin12_design(0.3, 0.25, 10, earlystop_regardless = c(TRUE, FALSE))), "`earlystop_regardless` must be TRUE or FALSE"),
    list(quote(boin12_design(0.3, 0.25, 10, utility_method = "median")), "`utility_method` must be one of \"mean\", \"observed\" or \"desirability\", not \"median\"."),
    list(quote(boin12_design(0.3, 0.25, 10, start_dose = 0)), "`start_dose` must be a single whole number of at least 1"),
    list(quote(simulate_oc(d, c(0.1, 1.2), true_eff = c(0.1, 0.2))), "`true_tox\\[2\\]` must be a probability in \\[0, 1\\], not 1.2"),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2, 0.3))), "`true_eff` must be of length 2"),
    list(quote(simulate_oc(d, c(0.1, 0.2))), "`true_eff` \\(correlated model\\) or `true_eff_tox` and `true_eff_no_tox` \\(conditional model\\) must be given."),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), true_eff_tox = c(0.1, 0.2))), "Give either `true_eff`"),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff_tox = c(0.1, 0.2))), "The conditional model needs both"),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff_tox = c(0.1, 0.2), true_eff_no_tox = c(0.1, NA))), "`true_eff_no_tox\\[2\\]` must be a probability in \\[0, 1\\], not NA"),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff_tox = c(0.1, 0.2), true_eff_no_tox = c(0.1, 0.2), rho = 0.5)), "`rho` applies to the correlated model only"),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), rho = 1.5)), "`rho` must be a single number between -1 and 1, not 1.5."),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), n_sims = -1)), "`n_sims` must be a single whole number from 1 to 2147483647, not -1."),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), seed = "a")), "`seed` must be a single whole number"),
    list(quote(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(simulate_oc(boin12_design(0.3, 0.25, 5, start_dose = 3), c(0.1, 0.2), true_eff = c(0.1, 0.2))), "`start_dose` of the design \\(3\\) must be one of the 2 doses"),
    list(quote(select_obd(d, c(3, 3), c(1, 4), c(0, 0), c(0, 0))), "`n_tox` must not exceed `n_pts` at any dose, but dose 2 has 4 events among 3 patients."),
    list(quote(select_obd(d, c(3, 3), c(1, 1), c(0, 4), c(0, 0))), "`n_resp` must not exceed `n_pts`"),
    list(quote(select_obd(d, c(3, 3), c(1, 1), c(0, 1), c(0, 2))), "`n_tox_resp` must not exceed `n_tox` or `n_resp` at any dose, but dose 2"),
    list(quote(select_obd(d, c(3, 3), c(2, 1), c(2, 1), c(0, 0))), "`n_tox \\+ n_resp - n_tox_resp` must not exceed `n_pts` at any dose, but dose 1 has 4"),
    list(quote(select_obd(d, c(3, 3), c(1, 1), c(0, 1), c(0))), "`n_tox_resp` must be of length 2"),
    list(quote(select_obd(d, c(3, 3), c(1, 1), c(0, 1))), "n_tox_resp"),
    list(quote(select_obd(d, c(3000, 3), c(1, 1), c(0, 1), c(0, 0))), "`n_pts` must be at most 1000 at every dose, not 3000.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], label = deparse(e[[1]])[1])
})

test_that("prints show the design, the operating characteristics and the selection", {
  d <- boin12_design(target = 0.3, eff_min = 0.25, n_cohorts = 4, n_earlystop = 9,
                     random_tiebreak = TRUE)
  out <- capture.output(print(d))
  expect_match(out[1], "^BOIN12 design for utility-based dose finding$")
  expect_true(any(grepl("lambda_e = 0.2365, lambda_d = 0.3585", out, fixed = TRUE)))
  expect_true(any(grepl("Stop early once 9 patients are treated at a dose", out, fixed = TRUE)))
  expect_true(any(grepl("^Eliminate \\(too toxic\\) if # of DLTs >= +NA +NA +3 +3 +4", out)))
  oc <- simulate_oc(d, c(0.1, 0.3), true_eff = c(0.3, 0.5), n_sims = 50, seed = 1,
                    progress = FALSE)
  out <- capture.output(print(oc))
  expect_match(out[1], "BOIN12 operating characteristics: 50 simulated trials (seed 1)",
               fixed = TRUE)
  expect_true(any(grepl("OBD selected %", out, fixed = TRUE)))
  expect_true(any(grepl("Mean number of responders", out, fixed = TRUE)))
  out <- capture.output(print(select_obd(d, c(3, 6), c(0, 2), c(1, 3), c(0, 1))))
  expect_match(out[1], "BOIN12 OBD selection (target DLT rate 0.3; utility by mean)",
               fixed = TRUE)
  expect_true(any(grepl("^Selected OBD: dose [12]$", out)))
})

test_that("decision_table gives the rank-based desirability scores of the design", {
  d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
  tab <- decision_table(d, n_max = 30)
  expect_s3_class(tab, "boin12_rds_table")
  expect_identical(sort(unique(tab$n_pts)), seq(0L, 30L, by = 3L))
  expect_identical(nrow(tab), as.integer(sum(((0:10) * 3 + 1)^2)))
  # Desirability: P(U > u_b) with the quasi-binomial posterior Beta(1 + x, 1 + n - x).
  x <- 0.6 * tab$n_resp + 0.4 * (tab$n_pts - tab$n_tox)
  expect_equal(tab$desirability, ref_b12_desir(tab$n_pts, x, 1, 1, d$utility_bench))
  # Scores rank the admissible combinations by desirability, ties sharing their average rank;
  # the eliminated ones have none.
  elim <- tab$too_toxic | tab$futile
  expect_identical(is.na(tab$score), elim)
  m <- sum(!elim)
  expect_equal(sort(tab$score), rank(sort(signif(tab$desirability[!elim], 12))))
  o <- order(tab$desirability)
  expect_true(all(diff(tab$score[o][!elim[o]]) >= 0))
  pct <- decision_table(d, n_max = 30, score = "percent")
  expect_equal(pct$score, 100 * tab$score / m)
  # The published table (patients up to 9): no patients 60; 3 patients without DLT and with 3
  # responses 91; 9 patients with 2 DLTs and 3 responses 32.5, tied with 5 DLTs and 5 responses.
  t9 <- decision_table(d, n_max = 9)
  cell <- function(tab, n, y, r) tab$score[tab$n_pts == n & tab$n_tox == y & tab$n_resp == r]
  expect_identical(c(cell(t9, 0, 0, 0), cell(t9, 3, 0, 3), cell(t9, 9, 2, 3), cell(t9, 9, 5, 5)),
                   c(60, 91, 32.5, 32.5))
  # The earlier reading of the benchmark (0.49) put the dose without patients below the last.
  old <- decision_table(boin12_design(0.35, 0.25, 10, utility_bench = 0.49), n_max = 9)
  expect_lt(cell(old, 0, 0, 0), cell(old, 9, 2, 3))
  # Rules marked: 3 DLTs in 3 too toxic; 0 responses in 9 futile; 2 DLTs in 3 de-escalate.
  row <- function(n, y, r) tab[tab$n_pts == n & tab$n_tox == y & tab$n_resp == r, ]
  expect_true(row(3, 3, 0)$too_toxic)
  expect_true(row(9, 0, 0)$futile)
  expect_true(row(3, 2, 1)$deescalate && !row(3, 1, 1)$deescalate)
  # The default range is the most a dose can reach, at most 36 patients.
  expect_identical(max(decision_table(d)$n_pts), 30L)
  e9 <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10, n_earlystop = 9)
  expect_identical(max(decision_table(e9)$n_pts), 9L)
  out <- capture.output(print(decision_table(d, n_max = 3)))
  expect_match(out, "benchmark utility 0.7050", all = FALSE)
  expect_match(out, "^0\\s+4\\.0\\s+7\\.0\\s+11\\.0\\s+13\\.0$", all = FALSE)
  expect_match(out, "^2\\s+1\\.0\\*\\s+", all = FALSE)
  expect_match(out, "^3\\s+E\\s+E\\s+E\\s+E$", all = FALSE)
  expect_match(capture.output(print(pct)), "percentile rank", all = FALSE)
  expect_error(decision_table(d, n_max = 61), "`n_max` must be a single whole number from 0 to 60")
  expect_error(decision_table(d, score = "pct"), "`score` must be one of \"rank\", \"percent\"")
})

test_that("decision_table lists the patients with both outcomes when the utility needs them", {
  d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 4, u11 = 50)
  tab <- decision_table(d, n_max = 6)
  expect_true("n_tox_resp" %in% names(tab))
  expect_true(all(tab$n_tox_resp <= pmin(tab$n_tox, tab$n_resp)))
  expect_true(all(tab$n_tox + tab$n_resp - tab$n_tox_resp <= tab$n_pts))
  # Every feasible (n, x_T, x_E, x_TE) once.
  n_cells <- sum(vapply(c(0, 3, 6), function(n) {
    g <- expand.grid(t = 0:n, e = 0:n, b = 0:n)
    sum(g$b <= pmin(g$t, g$e) & g$t + g$e - g$b <= n)
  }, 0))
  expect_identical(nrow(tab), as.integer(n_cells))
  x <- (tab$n_tox_resp * (40 + 50 - 100) + (tab$n_pts - tab$n_tox - tab$n_resp) * 40 +
          100 * tab$n_resp) / 100
  expect_equal(tab$desirability, ref_b12_desir(tab$n_pts, x, 1, 1, d$utility_bench))
  expect_output(print(tab), "3 patients, 1 with both a DLT and a response")
})
