# TITE-BOIN-ET: the trial engine against the reference model of helper-tite_boin_et.R (timing,
# waiting, pending outcomes, decisions), its edge cases and argument checks, and the R API.

# A configuration of the native routine with random tables and boundaries, so that every
# decision, elimination and stop occurs; accrual, event times, correlation, waiting, cohorts,
# stopping and elimination vary too.
tbe_random_cfg <- function() {
  N <- sample(1:5, 1)
  K <- sample(1:6, 1)
  cs <- as.integer(sample(1:3, K, replace = TRUE))
  n_stop <- sample(c(3L, 5L, 100L), 1)
  n_max <- min(sum(cs), n_stop - 1 + max(cs))
  t <- n_max + 1
  tm <- sample(c(0L, 1L), 1)
  le <- runif(1, 0.05, 0.3)
  weib <- function() if (tm == 1) numeric(0) else runif(N, 0.5, 3)
  list(true_tox = sample(c(0, 0.1, 0.3, 0.5, 0.8), N, TRUE),
       true_eff = sample(c(0, 0.2, 0.5, 0.9), N, TRUE), rho = sample(c(0, 0, 0.5, -0.6), 1),
       cohort_sizes = cs, start_dose = sample.int(N, 1), n_stop = n_stop,
       tox_ok_table = sample(c(1L, 0L, 2L), t^2, TRUE, prob = c(0.88, 0.08, 0.04)),
       eff_ok_table = sample(c(1L, 0L), t^2, TRUE, prob = c(0.9, 0.1)),
       table_n_max = as.integer(n_max), relaxed_elimination = sample(c(0L, 0L, 1L, 2L), 1),
       lambda_e = le, lambda_d = le + runif(1, 0.05, 0.3), eta_e = runif(1, 0.2, 0.6),
       tox_window = sample(c(1, 3), 1), eff_window = sample(c(1, 2, 4), 1),
       accrual_rate = sample(c(0.5, 1, 3), 1), accrual_type = sample(c(1L, 2L, 3L, 7L), 1),
       time_model = tm, tox_shape = weib(), tox_scale = weib() * 2, eff_shape = weib(),
       eff_scale = weib() * 2, min_followed_frac = sample(c(0, 0.3, 0.5, 1), 1))
}

test_that("the engine follows the reference model over random configurations", {
  tbe_ref_reset_hits()
  set.seed(515)
  cfgs <- replicate(50, tbe_random_cfg(), simplify = FALSE)
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    codes <- c(codes, expect_tbe_matches_reference(cfgs[[k]], 20, 100 + k)$native$stop_code)
  }
  expect_setequal(unique(codes), 0:4)
  expect_true(all(c("never", "waited", "pending", "tie2", "tie3", "code0", "code1", "code2",
                    "code3") %in% ls(tbe_ref_hits)))
})

test_that("the engine follows the design's next-dose rule for TITE-BOIN-ET designs", {
  tbe_ref_reset_hits()
  d1 <- tite_boin_et_design(0.3, 0.6, n_cohorts = 6, tox_window = 30, eff_window = 60,
                            accrual_rate = 0.2)
  d2 <- tite_boin_et_design(0.3, 0.5, n_cohorts = 8, cohort_size = 2, start_dose = 2,
                            n_stop = 8, relaxed_elimination = TRUE, tox_window = 2,
                            eff_window = 1, accrual_rate = 2, accrual_dist = "uniform",
                            event_time_dist = "uniform", min_followed_frac = 0.5)
  d3 <- tite_boin_et_design(0.25, 0.4, n_cohorts = 5, tox_window = 1, accrual_rate = 1,
                            accrual_dist = "fixed", late_tox_frac = 0.8, late_eff_frac = 0.2,
                            min_followed_frac = 1)
  w <- list(tox_shape = c(1, 2, 0.7), tox_scale = c(80, 40, 20), eff_shape = c(1.5, 1, 2),
            eff_scale = c(90, 50, 40))
  d4 <- tite_boin_et_design(0.3, 0.6, n_cohorts = 6, tox_window = 30, eff_window = 45,
                            accrual_rate = 0.1, weibull = w, min_followed_frac = 0.3)
  implied <- function(sh, sc, W) 1 - exp(-(W / sc)^sh)
  cases <- list(
    tbe_design_cfg(d1, c(0.05, 0.1, 0.3, 0.5), c(0.2, 0.4, 0.6, 0.6), rho = 0.3),
    tbe_design_cfg(d1, c(0.5, 0.6, 0.7), c(0.3, 0.3, 0.3)),
    tbe_design_cfg(d2, c(0.05, 0.15, 0.3, 0.5), c(0.1, 0.1, 0.5, 0.5), rho = -0.4),
    tbe_design_cfg(d3, c(0, 0.1, 0.3, 0.45, 0.6), c(0.05, 0.1, 0.35, 0.35, 0.4)),
    tbe_design_cfg(d4, implied(w$tox_shape, w$tox_scale, 30),
                   c(0, implied(w$eff_shape, w$eff_scale, 45)[2:3]))
  )
  codes <- integer(0)
  for (k in seq_along(cases)) {
    codes <- c(codes, expect_tbe_matches_reference(cases[[k]], 40, 70 + k)$native$stop_code)
  }
  expect_true(all(c(0L, 1L, 3L) %in% codes))
  expect_true(all(c("waited", "pending", "never") %in% ls(tbe_ref_hits)))
})

# A design that always stays: the estimates never reach the escalation boundary and every
# efficacy estimate is above the efficacy boundary.
tbe_stay_cfg <- function(...) {
  t <- 31
  cfg <- list(true_tox = c(0, 0), true_eff = c(1, 1), rho = 0, cohort_sizes = rep(3L, 3),
              start_dose = 1L, n_stop = 100L, tox_ok_table = rep(1L, t^2),
              eff_ok_table = rep(1L, t^2), table_n_max = 30L, relaxed_elimination = 0L,
              lambda_e = -1, lambda_d = 2, eta_e = -1, tox_window = 10, eff_window = 1,
              accrual_rate = 1, accrual_type = 2L, time_model = 1L, tox_shape = numeric(0),
              tox_scale = numeric(0), eff_shape = numeric(0), eff_scale = numeric(0),
              min_followed_frac = 0)
  utils::modifyList(cfg, list(...))
}

test_that("fixed accrual, uniform times and the waiting rule give exact decision times", {
  # Fixed gaps of 1: cohorts of three arrive at t, t + 1, t + 2 and nothing is drawn for them;
  # the patients take exactly two uniforms each.
  cfg <- tbe_stay_cfg()
  set.seed(8)
  r <- tbe_native_simulate(cfg, 4L)
  after <- .Random.seed
  set.seed(8)
  invisible(runif(2 * 9 * 4))
  expect_identical(after, .Random.seed)
  # No waiting: cohorts arrive at 0, 3 and 6; the last decision once the windows are over.
  expect_identical(r$duration, rep(8 + 10, 4))
  expect_true(all(r$stop_code == 3L & r$n_pts[, 1] == 9L & r$n_resp[, 1] == 9L))
  expect_true(all(r$n_tox == 0L & r$n_pts[, 2] == 0L))
  # Waiting for every patient: no toxicity can occur, so it is known exactly one window after
  # arrival and the next cohorts start at 12 and 24.
  r <- tbe_native_simulate(tbe_stay_cfg(min_followed_frac = 1), 2L)
  expect_identical(r$duration, rep(26 + 10, 2))
  # Uniform event times: a toxicity certain within the window falls at u times the window, so
  # with everybody waited for, the trial moves on as soon as the last outcome is known.
  r2 <- tbe_native_simulate(tbe_stay_cfg(min_followed_frac = 1, true_tox = c(1, 1)), 3L)
  expect_true(all(r2$duration < 36) && all(r2$n_tox[, 1] == 9L))
})

test_that("an empty cohort list and n_sims = 0", {
  cfg <- tbe_stay_cfg(cohort_sizes = integer(0))
  set.seed(1)
  before <- .Random.seed
  r <- tbe_native_simulate(cfg, 3L)
  expect_identical(.Random.seed, before)
  expect_true(all(r$n_pts == 0L) && all(r$cohorts_used == 0L) && all(r$stop_code == 3L))
  expect_identical(r$duration, c(0, 0, 0))
  r0 <- tbe_native_simulate(tbe_stay_cfg(), 0L)
  expect_identical(dim(r0$n_resp), c(0L, 2L))
  expect_identical(r0$duration, numeric(0))
  expect_named(r0, c("n_pts", "n_tox", "n_resp", "cohorts_used", "stop_code", "duration"))
})

test_that("direct calls with bad arguments stop with a clear error before drawing", {
  good <- tbe_stay_cfg(time_model = 0L, tox_shape = c(1, 1), tox_scale = c(5, 5),
                       eff_shape = c(1, 2), eff_scale = c(2, 2))
  call_with <- function(...) tbe_native_simulate(utils::modifyList(good, list(...)), 2L)
  expect_silent(call_with())
  cases <- list(
    list(list(true_tox = numeric(0)), "`true_tox` must have from 1 to 100000 elements"),
    list(list(true_tox = c(0.1, 1.2)), paste("`true_tox` must hold probabilities in \\[0, 1\\];",
                                            "element 2 is 1.2")),
    list(list(true_tox = c(0.1, NA)), "element 2 is NA"),
    list(list(true_eff = 0.5), "`true_eff` must have 2 elements \\(one per dose\\), not 1"),
    list(list(rho = 1.5), "`rho` must be a finite number in \\[-1, 1\\], not 1.5"),
    list(list(rho = NaN), "`rho` must be a finite number in \\[-1, 1\\], not NA"),
    list(list(cohort_sizes = c(3L, 0L)), paste("`cohort_sizes` must hold whole numbers",
                                                "of at least 1; element 2 is 0")),
    list(list(cohort_sizes = c(3L, NA)), "element 2 is NA"),
    list(list(start_dose = 3L), "`start_dose` must be a dose from 1 to 2, not 3"),
    list(list(n_stop = 0L), "`n_stop` must be a whole number of at least 1, not 0"),
    list(list(relaxed_elimination = NA_integer_), "`relaxed_elimination` must be a whole"),
    list(list(lambda_d = -2), "`lambda_d` must be a finite number greater than -1, not -2"),
    list(list(eta_e = Inf), "`eta_e` must be a finite number"),
    list(list(table_n_max = 5L), "`table_n_max` must be at least 9, the most"),
    list(list(table_n_max = -1L), "`table_n_max` must be .* from 0 to 46339, not -1"),
    list(list(tox_ok_table = 1:10), "`tox_ok_table` must have at least 961 entries .* not 10"),
    list(list(eff_ok_table = integer(0)), "`eff_ok_table` must have at least 961 entries"),
    list(list(tox_window = 0), "`tox_window` must be a finite number greater than 0, not 0"),
    list(list(eff_window = Inf), "`eff_window` must be a finite number greater than 0, not Inf"),
    list(list(accrual_rate = -1), "`accrual_rate` must be a finite number greater than 0, not -1"),
    list(list(accrual_type = NA_integer_), "`accrual_type` must be a whole number"),
    list(list(time_model = NA_integer_), "`time_model` must be a whole number"),
    list(list(tox_shape = 1), "`tox_shape` must have 2 elements \\(one per dose\\)"),
    list(list(eff_scale = c(1, 0)), "`eff_scale` must hold finite numbers greater than 0;"),
    list(list(min_followed_frac = 1.01), "`min_followed_frac` must be .* in \\[0, 1\\], not 1.01")
  )
  set.seed(2)
  before <- .Random.seed
  for (cs in cases) expect_error(do.call(call_with, cs[[1]]), cs[[2]])
  expect_error(tbe_native_simulate(good, -1L), "`n_sims` must be a whole number of at least 0")
  expect_error(tbe_native_simulate(good, NA_integer_), "`n_sims` must be .*, not NA")
  expect_identical(.Random.seed, before)
  # Under uniform event times the Weibull vectors are not read and may be empty.
  expect_silent(call_with(time_model = 1L, tox_shape = numeric(0), eff_scale = numeric(0)))
  # Conversion errors of the call frame.
  expect_error(call_with(rho = c(0, 1)), "Expecting a single value")
})
