# BF-BOIN-ET: the trial engine against the reference model of helper-bf_boin_et.R (timing,
# backfill candidates and their doses, sticky eliminations, moves, OBD), its edge cases and
# argument checks, and the R API.

# A configuration of the native routine with random tables, boundaries and scores (equal scores
# make every backfill choice a tie); accrual, event times, correlation, the pending share, the
# last follow-up, cohorts and the stopping count vary too.
bfe_random_cfg <- function() {
  N <- sample(1:5, 1)
  K <- sample(1:6, 1)
  cs <- as.integer(sample(1:3, K, replace = TRUE))
  n_stop <- sample(c(2L, 3L, 5L, 8L), 1)
  n_max <- sum(cs) + n_stop
  t <- n_max + 1
  tm <- sample(c(0L, 1L), 1)
  le <- runif(1, 0.05, 0.3)
  weib <- function() if (tm == 1) numeric(0) else runif(N, 0.5, 3)
  sc <- if (runif(1) < 0.3) rep(50, 4) else c(40, 0, 100, 60)
  list(true_tox = sample(c(0, 0.1, 0.3, 0.5), N, TRUE),
       true_eff = sample(c(0, 0.2, 0.5, 0.9), N, TRUE), rho = sample(c(0, 0, 0.5), 1),
       cohort_sizes = cs, start_dose = sample.int(N, 1), lambda_e = le,
       lambda_d = le + runif(1, 0.05, 0.3), eta_e = runif(1, 0.1, 0.5),
       n_elim_min = sample(1:3, 1), n_stop = n_stop,
       max_pending_frac = sample(c(0, 0, 0.3, 0.5, 1), 1),
       last_followup = sample(c(0, 1, 2.5), 1),
       tox_ok_table = sample(c(1L, 0L, 2L), t^2, TRUE, prob = c(0.9, 0.07, 0.03)),
       eff_ok_table = sample(c(1L, 0L), t^2, TRUE, prob = c(0.92, 0.08)),
       table_n_max = as.integer(n_max), target = sample(c(0.25, 0.3), 1),
       score_none = sc[1], score_tox_only = sc[2], score_eff_only = sc[3], score_both = sc[4],
       tox_window = sample(c(1, 2), 1), eff_window = sample(c(1, 2, 3), 1),
       accrual_rate = sample(c(1, 3, 6), 1), accrual_type = sample(c(1L, 2L, 3L, 0L), 1),
       time_model = tm, tox_shape = weib(), tox_scale = weib() * 2, eff_shape = weib(),
       eff_scale = weib() * 2)
}

# Dose 1 certainly toxic and futile at three patients, dose 2 untouched: the de-escalation
# below dose 1 ends the trial with code 1.
bfe_code1_cfg <- function() {
  t <- 20
  eff_ok <- rep(1L, t^2)
  eff_ok[3 * t + 0 + 1] <- 0L
  list(true_tox = c(1, 0), true_eff = c(0, 0.5), rho = 0, cohort_sizes = rep(3L, 2),
       start_dose = 1L, lambda_e = 0.1, lambda_d = 0.3, eta_e = 0.3, n_elim_min = 3L,
       n_stop = 10L, max_pending_frac = 0, last_followup = 0, tox_ok_table = rep(1L, t^2),
       eff_ok_table = eff_ok, table_n_max = 19L, target = 0.3, score_none = 40,
       score_tox_only = 0, score_eff_only = 100, score_both = 60, tox_window = 1,
       eff_window = 1, accrual_rate = 2, accrual_type = 1L, time_model = 1L,
       tox_shape = numeric(0), tox_scale = numeric(0), eff_shape = numeric(0),
       eff_scale = numeric(0))
}

test_that("the engine follows the reference model over random configurations", {
  bfe_ref_reset_hits()
  set.seed(11)
  cfgs <- replicate(60, bfe_random_cfg(), simplify = FALSE)
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    codes <- c(codes, expect_bfe_matches_reference(cfgs[[k]], 15, k)$native$stop_code)
  }
  r <- expect_bfe_matches_reference(bfe_code1_cfg(), 5, 3)
  expect_true(all(r$native$stop_code == 1L & r$native$early_stop == FALSE))
  expect_setequal(unique(c(codes, r$native$stop_code)), 0:5)
  expect_true(all(c("backfilled", "bf_not_eligible", "bf_tie", "early_outcomes", "jump_down",
                    "jump_up", "obd_above_mtd", "one_in_three", "pending_quantile",
                    "open_at_dose1") %in% ls(bfe_ref_hits)))
})

test_that("the engine follows the reference model for BF-BOIN-ET designs", {
  d1 <- bf_boin_et_design(0.3, 0.6, n_cohorts = 8, tox_window = 30, eff_window = 60,
                          accrual_rate = 0.3)
  d2 <- bf_boin_et_design(0.25, 0.5, n_cohorts = 10, cohort_size = 2, start_dose = 2,
                          n_stop = 8, tox_window = 1, eff_window = 2, accrual_rate = 4,
                          accrual_dist = "fixed", event_time_dist = "uniform",
                          max_pending_frac = 0.5, last_followup = 0.5)
  d3 <- bf_boin_et_design(0.3, 0.4, n_cohorts = 6, tox_window = 2, accrual_rate = 3,
                          accrual_dist = "uniform", score_eff_only = 80, score_both = 50,
                          n_elim_min = 2, bf_eff_threshold = 0.2)
  cases <- list(
    bfe_design_cfg(d1, c(0.05, 0.1, 0.2, 0.35, 0.5), c(0.2, 0.4, 0.6, 0.6, 0.6), rho = 0.3),
    bfe_design_cfg(d2, c(0.02, 0.05, 0.1, 0.25, 0.4), c(0.3, 0.4, 0.5, 0.5, 0.5)),
    bfe_design_cfg(d3, c(0, 0.1, 0.45, 0.6), c(0.05, 0.5, 0.5, 0.5))
  )
  for (k in seq_along(cases)) {
    r <- expect_bfe_matches_reference(cases[[k]], 40, 30 + k)
    expect_true(sum(r$native$n_bf) > 0)
  }
})

# A design that always stays at its start dose: a toxicity estimate never above lambda_e nor
# lambda_d, scores that make every dose equal, tables that accept everything.
bfe_stay_cfg <- function(...) {
  t <- 41
  cfg <- list(true_tox = c(0, 0, 0), true_eff = c(1, 1, 1), rho = 0, cohort_sizes = rep(3L, 4),
              start_dose = 3L, lambda_e = -1, lambda_d = 2, eta_e = 0.5, n_elim_min = 3L,
              n_stop = 20L, max_pending_frac = 0, last_followup = 0,
              tox_ok_table = rep(1L, t^2), eff_ok_table = rep(1L, t^2), table_n_max = 40L,
              target = 0.3, score_none = 40, score_tox_only = 0, score_eff_only = 100,
              score_both = 60, tox_window = 1, eff_window = 1, accrual_rate = 1,
              accrual_type = 2L, time_model = 1L, tox_shape = numeric(0),
              tox_scale = numeric(0), eff_shape = numeric(0), eff_scale = numeric(0))
  utils::modifyList(cfg, list(...))
}

test_that("decision times, backfill candidates and the last follow-up with fixed gaps", {
  # Gaps of 1, windows of 1, no toxicity possible: a cohort arriving at t, t + 1, t + 2 is
  # decided at its first arrival from t + 3 on, which is t + 3 itself; nobody arrives in
  # between, so nobody is backfilled. After the last cohort (arrivals 9, 10, 11) the extra
  # follow-up of 2.5 moves the decision to the first arrival at or after 14.5, and the
  # arrivals at 12, 13 and 14 are backfill candidates: the stay keeps doses 1 and 2 open,
  # and their patients go to dose 2, the higher of two equal utilities.
  cfg <- bfe_stay_cfg(last_followup = 2.5, start_dose = 1L)
  r <- bfe_native_simulate(cfg, 2L)
  expect_identical(r$n_bf, matrix(0L, 2, 3))
  expect_identical(r$stop_code, c(5L, 5L))
  expect_identical(r$duration, c(12, 12))
  set.seed(4)
  r <- bfe_native_simulate(utils::modifyList(cfg, list(start_dose = 3L)), 1L)
  expect_identical(r$n_pts[1, ], c(0L, 0L, 12L))
  # Backfilling needs patients at the open dose: with doses 1 and 2 untried, nobody.
  expect_identical(sum(r$n_bf), 0L)
  # Open doses that have patients take the candidates, the higher on equal utilities, and
  # only while they have fewer than n_stop patients; at dose 1 nobody is backfilled.
  bfe_ref_reset_hits()
  res <- expect_bfe_matches_reference(
    bfe_stay_cfg(true_tox = c(0, 0, 0.9), start_dose = 2L, cohort_sizes = rep(3L, 6),
                 lambda_e = 0.1, lambda_d = 0.3, accrual_rate = 3, n_stop = 4L), 20, 9)
  expect_true(any(res$native$n_bf > 0))
  expect_true(all(res$native$n_bf[, 3] == 0L))
})

test_that("the engine's OBD is the design's select_obd() on the trial's counts", {
  d <- bf_boin_et_design(0.3, 0.6, n_cohorts = 8, tox_window = 30, eff_window = 60,
                         accrual_rate = 0.3, n_elim_min = 2)
  oc <- simulate_oc(d, c(0.05, 0.1, 0.25, 0.4, 0.55), c(0.1, 0.3, 0.5, 0.55, 0.6),
                    n_sims = 150, seed = 12, progress = FALSE, keep_trials = TRUE)
  tr <- oc$trials
  total <- 24
  for (i in seq_len(150)) {
    if (tr$early_stop[i] && sum(tr$n_pts[i, ]) < total) {
      expect_true(is.na(tr$obd[i]))
      next
    }
    s <- select_obd(d, n_pts = tr$n_pts[i, ], n_tox = tr$n_tox[i, ], n_resp = tr$n_resp[i, ])
    expect_identical(s$obd, tr$obd[i])
  }
  expect_true(any(tr$early_stop) && any(!is.na(tr$obd)))
})

test_that("n_sims = 0 and an empty cohort list", {
  r0 <- bfe_native_simulate(bfe_stay_cfg(), 0L)
  expect_named(r0, c("n_pts", "n_bf", "n_tox", "n_resp", "n_tox_bf", "n_resp_bf",
                     "cohorts_used", "stop_code", "early_stop", "obd", "duration"))
  expect_identical(dim(r0$n_resp_bf), c(0L, 3L))
  expect_identical(r0$early_stop, logical(0))
  set.seed(3)
  before <- .Random.seed
  r <- bfe_native_simulate(bfe_stay_cfg(cohort_sizes = integer(0)), 2L)
  expect_identical(.Random.seed, before)
  expect_identical(r$stop_code, c(5L, 5L))
  expect_identical(r$obd, c(0L, 0L))
  expect_identical(r$duration, c(0, 0))
})

test_that("direct calls with bad arguments stop with a clear error before drawing", {
  good <- bfe_stay_cfg(time_model = 0L, tox_shape = rep(1, 3), tox_scale = rep(2, 3),
                       eff_shape = rep(1, 3), eff_scale = rep(2, 3))
  call_with <- function(...) bfe_native_simulate(utils::modifyList(good, list(...)), 2L)
  expect_silent(call_with())
  cases <- list(
    list(list(true_tox = c(0.1, 0.2)), "`true_eff` must have 2 elements"),
    list(list(true_eff = c(0.1, -0.2, 0.3)), "`true_eff` must hold numbers between 0 and 1; element 2 is -0\\.2\\."),
    list(list(rho = -1.5), "`rho` must be a number between -1 and 1, not -1\\.5\\."),
    list(list(cohort_sizes = c(1L, -3L)), "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is -3\\."),
    list(list(start_dose = 0L), "`start_dose` must be a whole number from 1 to 3, not 0\\."),
    list(list(lambda_d = -1), "`lambda_d` must be a finite number greater than -1, not -1"),
    list(list(eta_e = NaN), "`eta_e` must be a finite number, not NaN\\."),
    list(list(lambda_e = -Inf), "`lambda_e` must be a finite number, not -Inf"),
    list(list(n_elim_min = -1L), "`n_elim_min` must be a whole number of at least 0"),
    list(list(n_stop = 0L), "`n_stop` must be a whole number of at least 1, not 0"),
    list(list(max_pending_frac = 2), "`max_pending_frac` must be a number between 0 and 1, not 2\\."),
    list(list(last_followup = -1), "`last_followup` must be a number of at least 0, not -1\\."),
    list(list(table_n_max = 31L), "`table_n_max` must be at least 32, the most patients"),
    list(list(tox_ok_table = 1L), "`tox_ok_table` must have at least 1681 entries"),
    list(list(target = NA_real_), "`target` must be a finite number, not NA"),
    list(list(score_both = Inf), "`score_both` must be a finite number, not Inf"),
    list(list(tox_window = -1), "`tox_window` must be a finite number greater than 0"),
    list(list(accrual_rate = 0), "`accrual_rate` must be a finite number greater than 0"),
    list(list(accrual_rate = 5000, last_followup = 5), "the expected arrivals while one"),
    list(list(accrual_type = NA_integer_), "`accrual_type` must be a whole number"),
    list(list(tox_scale = c(1, 1)), "`tox_scale` must have 3 elements"),
    list(list(eff_shape = c(1, NA, 1)), "`eff_shape` must hold finite numbers greater than 0")
  )
  set.seed(2)
  before <- .Random.seed
  for (cs in cases) expect_error(do.call(call_with, cs[[1]]), cs[[2]])
  expect_error(bfe_native_simulate(good, -5L), "`n_sims` must be a whole number of at least 0")
  # Results larger than one call may return are refused before anything is allocated.
  expect_error(bfe_native_simulate(good, 700000000L), "`n_sims` asks for results of",
               fixed = TRUE)
  expect_identical(.Random.seed, before)
  expect_error(call_with(tox_ok_table = matrix(1L, 2, 2), table_n_max = 0L),
               "`table_n_max` must be at least 32")
})

# ---- R API ----

bfe_design <- function(...) {
  args <- utils::modifyList(list(target_tox = 0.3, target_eff = 0.6, n_cohorts = 8,
                                 tox_window = 30, eff_window = 60, accrual_rate = 0.3),
                            list(...))
  do.call(bf_boin_et_design, args)
}

test_that("the design's defaults and tables", {
  d <- bfe_design()
  b <- boin_et_boundaries(0.3, 0.6)
  expect_identical(d$bf_eff_threshold, b[["eta_1"]])
  expect_identical(d$last_followup, 30)
  expect_identical(bfe_design(eff_window = 20)$last_followup, 0)
  # Tables cover all cohorts plus n_stop patients at a dose, by BOIN-ET's rules.
  tab <- d$tables
  expect_identical(tab$table_n_max, 36L)
  t <- 37
  for (n in c(0, 3, 10, 36)) {
    for (x in 0:n) {
      expect_identical(tab$tox_ok[n * t + x + 1] == 1L,
                       n < 3 || 1 - pbeta(0.3, x + 1, n - x + 1) <= 0.95)
      expect_identical(tab$eff_ok[n * t + x + 1] == 1L,
                       n < 3 || pbeta(d$eff_lower, x + 1, n - x + 1) <= 0.9)
    }
  }
})

test_that("simulate_oc reports backfilling and matches the reference model", {
  d <- bfe_design(max_pending_frac = 0.3)
  tox <- c(0.05, 0.1, 0.25, 0.4)
  eff <- c(0.2, 0.45, 0.55, 0.6)
  oc <- simulate_oc(d, tox, eff, rho = 0.2, n_sims = 120, seed = 7, progress = FALSE,
                    keep_trials = TRUE)
  expect_s3_class(oc, c("bf_boin_et_oc", "dw_oc"))
  set.seed(7)
  ref <- bfe_ref_simulate(bfe_design_cfg(d, tox, eff, rho = 0.2), 120)
  expect_identical(oc$trials$n_bf, ref$n_bf)
  expect_identical(oc$trials$obd, ifelse(ref$obd > 0L, ref$obd, NA_integer_))
  expect_equal(oc$doses$`Backfill patients_mean`, colMeans(ref$n_bf))
  expect_equal(oc$overall$mean[oc$overall$quantity == "Backfill patients"],
               mean(rowSums(ref$n_bf)))
  expect_equal(oc$overall$mean[oc$overall$quantity == "Duration"], mean(ref$duration))
  expect_true(sum(ref$n_bf) > 0)
  set.seed(1)
  before <- .Random.seed
  oc2 <- simulate_oc(d, tox, eff, rho = 0.2, n_sims = 120, seed = 7, progress = FALSE,
                     keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(oc2$trials, oc$trials)
  expect_error(simulate_oc(d, tox, eff, sims = 3), "Unknown argument `sims`")
  expect_error(simulate_oc(d, tox, eff[1:3]), "`true_eff` must be of length 4")
})

test_that("select_obd: acceptable doses, the estimated MTD and ties", {
  d <- bfe_design()
  # Isotonic toxicity 0, 1/12, 1/4, 2/3: the MTD estimate is dose 3 (closest to 0.3); dose 4
  # is above it. Utilities 40 * (1 - pT)(1 - pE) + 100 (1 - pT) pE + 60 pT pE.
  s <- select_obd(d, n_pts = c(9, 12, 12, 3), n_tox = c(0, 1, 3, 2), n_resp = c(2, 6, 8, 3))
  u <- function(pt, pe) 40 * (1 - pt) * (1 - pe) + 100 * (1 - pt) * pe + 60 * pt * pe
  expect_equal(s$table$utility, u(c(0, 1 / 12, 1 / 4, 2 / 3), c(2 / 9, 1 / 2, 2 / 3, 1)))
  expect_identical(s$obd, 3L)
  expect_s3_class(s, c("bf_boin_et_obd", "boin_et_obd", "dw_obd"))
  # Equal utilities: the lower dose.
  tie <- select_obd(d, n_pts = c(6, 6), n_tox = c(0, 0), n_resp = c(3, 3))
  expect_identical(tie$obd, 1L)
  # A dose too toxic on its own counts is not acceptable, but the doses above it still are.
  s2 <- select_obd(d, n_pts = c(6, 6, 6), n_tox = c(0, 5, 1), n_resp = c(1, 3, 5))
  expect_identical(s2$table$acceptable, c(TRUE, FALSE, TRUE))
  s3 <- select_obd(d, n_pts = c(6, 0), n_tox = c(6, 0), n_resp = c(0, 0))
  expect_true(is.na(s3$obd))
  expect_identical(s3$reason, "no tried dose acceptable")
  expect_error(select_obd(d, n_pts = c(3, 3), n_tox = c(0, 1), n_resp = c(4, 0)),
               "`n_resp` must not exceed `n_pts`")
})

test_that("the design is validated", {
  expect_error(bfe_design(n_stop = 0), "`n_stop` must be a single whole number of at least 1")
  expect_error(bfe_design(bf_eff_threshold = 0), "`bf_eff_threshold` must be a single number in")
  expect_error(bfe_design(score_tox_only = 101),
               "`score_tox_only` must be a single number between 0 and 100")
  expect_error(bfe_design(max_pending_frac = -0.1), "`max_pending_frac` must be a single number")
  expect_error(bfe_design(last_followup = -1), "`last_followup` must be a single number at least 0")
  expect_error(bfe_design(accrual_rate = 400),
               "the expected arrivals while one decision is pending")
  expect_error(bfe_design(n_cohorts = 300, cohort_size = 4), "A dose can reach 1212 patients")
  expect_error(bfe_design(cutoff_tox = 0.2), "`cutoff_tox` must be high enough")
  expect_error(bfe_design(accrual_dist = "none"), "`accrual_dist` must be one of")
  expect_error(bf_boin_et_design(0.3, 0.6, n_cohorts = 4, accrual_rate = 1),
               "`tox_window` must be given")
})

test_that("print methods", {
  d <- bfe_design(n_cohorts = 4)
  expect_snapshot(print(d), cran = TRUE)
  expect_snapshot(print(select_obd(d, n_pts = c(9, 12, 12, 3), n_tox = c(0, 1, 3, 2),
                                   n_resp = c(2, 6, 8, 3))), cran = TRUE)
  oc <- simulate_oc(d, c(0.05, 0.15, 0.4), c(0.2, 0.5, 0.6), n_sims = 100, seed = 3,
                    progress = FALSE, keep_trials = TRUE)
  expect_snapshot(print(oc), cran = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(oc), oc)
})
