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
  # The same trials replayed through the exported next_dose(), with the patients' records as a
  # user enters them, asked at each decision time and again while it answers "wait".
  tbe_ref_reset_hits()
  for (k in seq_along(cases)) {
    expect_tbe_matches_reference(c(cases[[k]], public = TRUE), 15, 70 + k)
  }
  expect_true(all(c("public_wait", "pending") %in% ls(tbe_ref_hits)))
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
    list(list(true_tox = numeric(0)), "`true_tox` must have at least 1 element \\(one per dose\\), not 0\\."),
    list(list(true_tox = c(0.1, 1.2)), "`true_tox` must hold numbers between 0 and 1; element 2 is 1\\.2\\."),
    list(list(true_tox = c(0.1, NA)), "element 2 is NA"),
    list(list(true_eff = 0.5), "`true_eff` must have 2 elements \\(one per dose\\), not 1"),
    list(list(rho = 1.5), "`rho` must be a number between -1 and 1, not 1\\.5\\."),
    list(list(rho = NaN), "`rho` must be a number between -1 and 1, not NaN\\."),
    list(list(cohort_sizes = c(3L, 0L)), "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is 0\\."),
    list(list(cohort_sizes = c(3L, NA)), "element 2 is NA"),
    list(list(start_dose = 3L), "`start_dose` must be a whole number from 1 to 2, not 3\\."),
    list(list(n_stop = 0L), "`n_stop` must be a whole number of at least 1, not 0"),
    list(list(relaxed_elimination = NA_integer_), "`relaxed_elimination` must be a whole"),
    list(list(lambda_d = -2), "`lambda_d` must be a finite number greater than -1, not -2"),
    list(list(eta_e = Inf), "`eta_e` must be a finite number"),
    list(list(table_n_max = 5L), "`table_n_max` must be at least 9, the most"),
    list(list(table_n_max = -1L), "`table_n_max` must be a whole number from 0 to 46000, not -1\\."),
    list(list(tox_ok_table = 1:10), "`tox_ok_table` must have at least 961 entries .* not 10"),
    list(list(eff_ok_table = integer(0)), "`eff_ok_table` must have at least 961 entries"),
    list(list(tox_window = 0), "`tox_window` must be a finite number greater than 0, not 0"),
    list(list(eff_window = Inf), "`eff_window` must be a finite number greater than 0, not Inf"),
    list(list(accrual_rate = -1), "`accrual_rate` must be a finite number greater than 0, not -1"),
    list(list(accrual_type = NA_integer_), "`accrual_type` must be a whole number"),
    list(list(time_model = NA_integer_), "`time_model` must be a whole number"),
    list(list(tox_shape = 1), "`tox_shape` must have 2 elements \\(one per dose under Weibull event times\\), not 1\\."),
    list(list(eff_scale = c(1, 0)), "`eff_scale` must hold finite numbers greater than 0;"),
    list(list(min_followed_frac = 1.01), "`min_followed_frac` must be a number between 0 and 1, not 1\\.01\\.")
  )
  set.seed(2)
  before <- .Random.seed
  for (cs in cases) expect_error(do.call(call_with, cs[[1]]), cs[[2]])
  expect_error(tbe_native_simulate(good, -1L), "`n_sims` must be a whole number of at least 0")
  expect_error(tbe_native_simulate(good, NA_integer_), "`n_sims` must be .*, not NA")
  expect_error(tbe_native_simulate(good, 1073741824L),
               "`n_sims` asks for results of 9663676416 cells, more than the 2147483647 one call may return; run fewer trials per call\\.")
  # Results larger than one call may return are refused before anything is allocated.
  expect_error(tbe_native_simulate(good, 1000000000L),
               "`n_sims` asks for results of 9000000000 cells", fixed = TRUE)
  # A trial holds at most 10000 patients: a call whose trials could grow past that (and run
  # for hours) is refused at once, whatever n_sims asks.
  expect_error(tbe_native_simulate(utils::modifyList(good, list(cohort_sizes = rep(1L, 10001))),
                                   .Machine$integer.max),
               "`cohort_sizes` must add up to at most 10000 patients, not 10001.", fixed = TRUE)
  expect_identical(.Random.seed, before)
  # Under uniform event times the Weibull vectors are not read and may be empty.
  expect_silent(call_with(time_model = 1L, tox_shape = numeric(0), eff_scale = numeric(0)))
  # Conversion errors of the call frame.
  expect_error(call_with(rho = c(0, 1)), "Expecting a single value")
})

# ---- R API ----

tbe_design <- function(...) {
  args <- utils::modifyList(list(target_tox = 0.3, target_eff = 0.6, n_cohorts = 6,
                                 tox_window = 30, eff_window = 60, accrual_rate = 0.2),
                            list(...))
  do.call(tite_boin_et_design, args)
}

test_that("Weibull times derived from the late-onset share meet both of their conditions", {
  p <- c(0.05, 0.3, 0.6, 0.95)
  for (late in c(0.2, 0.5, 0.8)) {
    w <- Dosewright:::et_weibull_from_late(p, 28, late)
    expect_equal(pweibull(28, w$shape, w$scale), p)
    expect_equal(pweibull(14, w$shape, w$scale), (1 - late) * p)
  }
  # TITE-BOIN's calibration of the same model (shape and rate lambda of 1 - exp(-lambda t^k)).
  w <- Dosewright:::et_weibull_from_late(0.3, 28, 0.5)
  expect_equal(w$shape, log(log(0.7) / log(0.85)) / log(2))
  expect_equal(w$scale^(-w$shape), -log(0.7) / 28^w$shape)
  # No event possible: placeholders that the engine never reads.
  expect_identical(Dosewright:::et_weibull_from_late(0, 28, 0.5), list(shape = 1, scale = 28))
})

test_that("simulate_oc runs the engine and BOIN-ET's selection as the reference model does", {
  d <- tbe_design(min_followed_frac = 0.5, accrual_dist = "fixed",
                  obd_method = "utility_scoring")
  tox <- c(0.05, 0.1, 0.3, 0.5)
  eff <- c(0.2, 0.4, 0.6, 0.6)
  oc <- simulate_oc(d, tox, eff, n_sims = 150, seed = 21, progress = FALSE, keep_trials = TRUE)
  expect_s3_class(oc, c("tite_boin_et_oc", "dw_oc"))
  set.seed(21)
  ref <- tbe_ref_simulate(tbe_design_cfg(d, tox, eff), 150)
  expect_identical(oc$trials$n_pts, ref$n_pts)
  expect_identical(oc$trials$n_resp, ref$n_resp)
  expect_identical(oc$trials$duration, ref$duration)
  sel <- select_obd.boin_et_design
  obd <- vapply(seq_len(150), function(i) {
    if (ref$stop_code[i] %in% 0:1) return(NA_integer_)
    sel(d, ref$n_pts[i, ], ref$n_tox[i, ], ref$n_resp[i, ])$obd
  }, 0L)
  expect_identical(oc$trials$obd, obd)
  # With fixed gaps the waiting time of each trial is exact: the time the model waited.
  expect_equal(oc$overall$mean[oc$overall$quantity == "Waiting time"], mean(ref$waited))
  expect_equal(oc$overall$mean[oc$overall$quantity == "Duration"], mean(ref$duration))
  expect_true(mean(ref$waited) > 0)
  # Both next to each other, with their Monte Carlo standard errors.
  k <- match(c("Duration", "Waiting time"), oc$overall$quantity)
  expect_identical(k, 2:3)
  expect_equal(oc$overall$se[k],
               c(sd(ref$duration), sd(Dosewright:::tite_boin_et_waiting(d, oc$trials))) /
                 sqrt(150))
  # Without waiting the estimated waiting time is zero up to rounding.
  d0 <- tbe_design(accrual_dist = "fixed")
  oc0 <- simulate_oc(d0, tox, eff, n_sims = 50, seed = 2, progress = FALSE, keep_trials = TRUE)
  expect_equal(Dosewright:::tite_boin_et_waiting(d0, oc0$trials), rep(0, 50),
               tolerance = 1e-9)
})

test_that("simulate_oc is reproducible, leaves the caller's stream and runs in chunks", {
  d <- tbe_design(accrual_dist = "uniform", event_time_dist = "uniform")
  tox <- c(0.1, 0.25, 0.4)
  eff <- c(0.3, 0.5, 0.6)
  set.seed(9)
  before <- .Random.seed
  oc <- simulate_oc(d, tox, eff, rho = 0.4, n_sims = 1100, seed = 5, progress = FALSE,
                    keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  # The engine draws from R's stream only, so two chunks continue one stream.
  set.seed(5)
  one <- Dosewright:::tite_boin_et_simulate_cpp(
    1100L, tox, eff, 0.4, rep(3L, 6), 1L, 100L, d$tables$tox_ok, d$tables$eff_ok,
    d$tables$table_n_max, 0L, d$lambda_1, d$lambda_2, d$eta_1, 30, 60, 0.2, 3L, 1L,
    numeric(0), numeric(0), numeric(0), numeric(0), 0)
  for (nm in names(one)) expect_identical(oc$trials[[nm]], one[[nm]])
  expect_identical(simulate_oc(d, tox, eff, rho = 0.4, n_sims = 1100, seed = 5,
                               progress = FALSE, keep_trials = TRUE)$trials, oc$trials)
  expect_length(oc$trials$duration, 1100)
})

test_that("the design and the scenario are validated", {
  expect_error(tbe_design(tox_window = "30"), "`tox_window` must be a single number")
  expect_error(tite_boin_et_design(0.3, 0.6, n_cohorts = 5, accrual_rate = 1),
               "`tox_window` must be given")
  expect_error(tite_boin_et_design(0.3, 0.6, n_cohorts = 5, tox_window = 1),
               "`accrual_rate` must be given")
  expect_error(tbe_design(eff_window = -1), "`eff_window` must be a single number greater than 0")
  expect_error(tbe_design(accrual_rate = 0), "`accrual_rate` must be a single number greater")
  expect_error(tbe_design(n_cohorts = 3334, cohort_size = 3),
               paste0("`n_cohorts` times `cohort_size` must be at most 10000 patients, not 10002: ",
                      "a simulated trial on the timing model holds at most that many."),
               fixed = TRUE)
  expect_error(tbe_design(accrual_dist = "poisson"), "`accrual_dist` must be one of")
  expect_error(tbe_design(event_time_dist = "gamma"), "`event_time_dist` must be one of")
  expect_error(tbe_design(late_tox_frac = 1), "`late_tox_frac` must be a single number")
  expect_error(tbe_design(late_eff_frac = NA), "`late_eff_frac` must be a single number")
  expect_error(tbe_design(min_followed_frac = 1.5),
               "`min_followed_frac` must be a single number between 0 and 1")
  expect_error(tbe_design(target_eff = 1), "`target_eff` must be a single number")
  w <- list(tox_shape = c(1, 1), tox_scale = c(10, 20), eff_shape = c(1, 1),
            eff_scale = c(30, 40))
  expect_error(tbe_design(weibull = w[1:3]), "`weibull` must be a list or data frame")
  expect_error(tbe_design(weibull = utils::modifyList(w, list(eff_scale = c(1, -1)))),
               "`weibull\\$eff_scale` must be a vector of positive numbers")
  expect_error(tbe_design(weibull = utils::modifyList(w, list(tox_scale = 1))),
               "`weibull\\$tox_scale` must be of length 2")
  expect_error(tbe_design(weibull = w, event_time_dist = "uniform"),
               "`weibull` parameters apply only with `event_time_dist` \"weibull\"")
  expect_error(tbe_design(weibull = w, start_dose = 3), "`start_dose` \\(3\\) must be one of")

  d <- tbe_design()
  expect_error(simulate_oc(d, c(0.1, 0.2)), "`true_eff` must be given")
  expect_error(simulate_oc(d, c(0.1, 0.2), c(0.3, 0.4, 0.5)), "`true_eff` must be of length 2")
  expect_error(simulate_oc(d, c(0.1, 1.2), c(0.3, 0.4)),
               "`true_tox\\[2\\]` must be a probability in \\[0, 1\\], not 1.2")
  expect_error(simulate_oc(d, c(0.1, 0.2), c(0.3, 0.4), rho = 2), "`rho` must be a single number")
  expect_error(simulate_oc(d, c(0.1, 0.2), c(0.3, 0.4), nsims = 10),
               "Unknown argument `nsims`")
  expect_error(simulate_oc(d, c(0.1, 1), c(0.3, 0.4)),
               "`true_tox\\[2\\]` must be below 1 with Weibull event times derived")
  expect_error(simulate_oc(tbe_design(start_dose = 3), c(0.1, 0.2), c(0.3, 0.4)),
               "`start_dose` of the design \\(3\\) must be one of the 2 doses")
  dw <- tbe_design(weibull = w)
  pt <- 1 - exp(-(30 / w$tox_scale)^w$tox_shape)
  pe <- 1 - exp(-(60 / w$eff_scale)^w$eff_shape)
  expect_s3_class(simulate_oc(dw, c(0, pt[2]), pe, n_sims = 5, seed = 1, progress = FALSE),
                  "dw_oc")
  expect_error(simulate_oc(dw, c(0.1, pt[2]), pe, n_sims = 5),
               "`true_tox\\[1\\]` must be 0 \\(no event\\) or 0.9502129")
  expect_error(simulate_oc(dw, c(0.1, 0.2, 0.3), rep(0.5, 3)),
               "`weibull` parameters are for 2 doses, but `true_tox` has 3")
  # Uniform event times accept events certain within the window: every trial stops without
  # an admissible dose.
  du <- tbe_design(event_time_dist = "uniform")
  oc <- simulate_oc(du, c(1, 1), c(1, 1), n_sims = 20, seed = 1, progress = FALSE,
                    keep_trials = TRUE)
  expect_true(all(oc$trials$stop_code %in% 0:1) && all(is.na(oc$trials$obd)))
})

test_that("select_obd is BOIN-ET's", {
  d <- tbe_design()
  s <- select_obd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 2, 4), n_resp = c(0, 2, 7, 6))
  b <- select_obd(boin_et_design(0.3, 0.6, n_cohorts = 6), n_pts = c(3, 6, 12, 9),
                  n_tox = c(0, 1, 2, 4), n_resp = c(0, 2, 7, 6))
  expect_identical(s$obd, b$obd)
  expect_identical(s$table, b$table)
  expect_identical(s$design_name, "TITE-BOIN-ET")
  expect_error(select_obd(d, n_pts = c(3, 3), n_tox = c(4, 0), n_resp = c(0, 0)),
               "`n_tox` must not exceed `n_pts`")
  expect_error(select_obd(d, n_pts = 3, n_tox = 0, n_resp = 0, extra = 1),
               "Unknown argument `extra`")
})

test_that("next_dose works the time-to-event estimates out from the patients' records", {
  d <- tbe_design()
  # Dose 1: three patients fully followed, two responses, no toxicity. Dose 2: one toxicity
  # seen at 60, two patients pending for 22 and 15 of the 30 days of the toxicity window.
  nd <- next_dose(d, n_doses = 4, now = 70, dose = c(1, 1, 1, 2, 2, 2),
                  entry = c(0, 5, 9, 40, 48, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
                  eff_time = c(30, NA, 50, NA, NA, NA))
  expect_s3_class(nd, c("tite_boin_et_decision", "dw_decision"))
  expect_identical(nd$current, 2L)
  tab <- nd$doses
  expect_identical(tab$n_pts, c(3L, 3L, 0L, 0L))
  expect_identical(tab$n_followed, c(3L, 0L, 0L, 0L))
  expect_equal(tab$tox_followup[2], 22 / 30 + 15 / 30)
  expect_equal(tab$tox_estimate[2], 1 / (1 + 37 / 30))
  expect_equal(tab$eff_estimate[1], 2 / 3)
  expect_equal(tab$eff_followup[2], 30 / 60 + 22 / 60 + 15 / 60)
  # 0.448 >= lambda_2 = 0.359: de-escalate to dose 1, which is admissible.
  expect_identical(nd$decision, "de-escalate")
  expect_identical(nd$next_dose, 1L)
  # Waiting for half of the patients at the dose to be fully followed: the next pending
  # outcome at dose 2 is due by day 78 (the second patient's toxicity window).
  dw <- tbe_design(min_followed_frac = 0.5)
  w <- next_dose(dw, n_doses = 4, now = 70, dose = c(1, 1, 1, 2, 2, 2),
                 entry = c(0, 5, 9, 40, 48, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
                 eff_time = c(30, NA, 50, NA, NA, NA))
  expect_identical(w$decision, "wait")
  expect_true(is.na(w$next_dose))
  expect_identical(w$wait_until, 78)
  # Nothing known at the current dose but every estimate there 0: escalate; at the highest
  # dose with no higher dose to try, the neighbours' equal efficacy is a random tie.
  e <- next_dose(d, n_doses = 2, now = 10, dose = c(1, 1, 1), entry = c(0, 2, 4),
                 tox_time = rep(NA, 3), eff_time = rep(NA, 3))
  expect_identical(c(e$decision, as.character(e$next_dose)), c("escalate", "2"))
  tie <- function(seed) {
    set.seed(seed)
    next_dose(d, n_doses = 2, now = 100, dose = rep(1:2, each = 3), entry = c(0, 1, 2, 3, 4, 5),
              tox_time = c(NA, NA, NA, NA, NA, 20), eff_time = rep(NA, 6))
  }
  picks <- vapply(1:30, function(s) tie(s)$next_dose, 0L)
  expect_setequal(picks, 1:2)
  expect_identical(tie(1)$ties, 1:2)
  set.seed(1)
  u <- runif(1)
  expect_identical(tie(1)$next_dose, c(1L, 2L)[floor(2 * u) + 1L])
  # The design's sample size reached: noticed, with the rule's decision still shown.
  full <- next_dose(tbe_design(n_cohorts = 2), n_doses = 2, now = 200, dose = rep(1:2, each = 3),
                    entry = 0:5, tox_time = rep(NA, 6), eff_time = c(10, 20, 30, 40, 50, 60))
  expect_true(full$sample_size_reached)
  expect_output(print(full), "sample size \\(6\\) is reached")
  # The trial stops when no dose is admissible.
  st <- next_dose(d, n_doses = 2, now = 200, dose = rep(1, 3), entry = 0:2,
                  tox_time = c(10, 11, 12), eff_time = rep(NA, 3))
  expect_identical(st$decision, "stop")
  expect_identical(st$stop_code, 0L)
})

test_that("next_dose refuses data that contradict themselves", {
  d <- tbe_design()
  nd <- function(...) {
    args <- utils::modifyList(list(design = d, n_doses = 3, now = 50, dose = c(1, 1, 2),
                                   entry = c(0, 5, 20), tox_time = c(NA, 10, NA),
                                   eff_time = c(40, NA, NA)), list(...))
    do.call(next_dose, args)
  }
  expect_s3_class(nd(), "tite_boin_et_decision")
  expect_error(nd(tox_time = c(NA, 60, NA)), "`tox_time\\[2\\]` \\(60\\) is after `now` \\(50\\)")
  expect_error(nd(eff_time = c(40, 2, NA)),
               "`eff_time\\[2\\]` \\(2\\) is before the patient's `entry` \\(5\\)")
  expect_error(nd(now = 100, tox_time = c(NA, 40, NA)),
               "`tox_time\\[2\\]` \\(40\\) is more than `tox_window` \\(30\\) after")
  # An event on the last day of the window is inside it, also where entry + window is not
  # exact in floating point ((4.2 + 30) - 4.2 > 30).
  last_day <- nd(now = 50, entry = c(0, 4.2, 20), tox_time = c(NA, 4.2 + 30, NA))
  expect_identical(last_day$doses$n_tox[1], 1L)
  expect_error(nd(tox_time = c(NA, Inf, NA)), "`tox_time\\[2\\]` must be a finite time or NA")
  expect_error(nd(tox_time = c(NA, 10)), "`tox_time` must be a numeric vector of 3 event times")
  expect_error(nd(dose = c(1, 1, 4)),
               "`dose\\[3\\]` must be a dose level from 1 to 3 \\(`n_doses`\\), not 4")
  expect_error(nd(dose = c(1, 1.5, 2)), "`dose` must be a vector of dose levels")
  expect_error(nd(entry = c(0, 5, 60)), "`entry\\[3\\]` \\(60\\) is after `now` \\(50\\)")
  expect_error(nd(entry = c(0, NA, 20)), "`entry` must be a vector of 3 finite enrolment times")
  expect_error(nd(current = 3), "`current` \\(dose 3\\) must be a dose that has treated a patient")
  expect_error(nd(current = 4), "`current` must be a single whole number from 1 to 3")
  expect_error(nd(n_doses = 0), "`n_doses` must be a single whole number from 1 to 1000")
  expect_error(nd(now = NA), "`now` must be a single number")
  expect_error(nd(typo = 1), "Unknown argument `typo`")
})

test_that("print methods", {
  d <- tbe_design(n_cohorts = 4, min_followed_frac = 0.5)
  expect_snapshot(print(d), cran = TRUE)
  expect_snapshot(print(tbe_design(n_cohorts = 4, event_time_dist = "uniform")), cran = TRUE)
  nd <- next_dose(d, n_doses = 3, now = 70, dose = c(1, 1, 1, 2, 2, 2),
                  entry = c(0, 5, 9, 40, 48, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
                  eff_time = c(30, NA, 50, NA, NA, NA))
  expect_snapshot(print(nd), cran = TRUE)
  oc <- simulate_oc(d, c(0.1, 0.2, 0.4), c(0.3, 0.6, 0.6), n_sims = 100, seed = 2,
                    progress = FALSE, keep_trials = TRUE)
  expect_snapshot(print(oc), cran = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(oc), oc)
})
