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
  # A trial holds at most 10000 patients, dose finding and backfill: calls that would let one
  # grow past that (and run for hours) are refused at once, whatever n_sims asks.
  expect_error(call_with(cohort_sizes = rep(1L, 10001)),
               "`cohort_sizes` must add up to at most 10000 patients, not 10001.", fixed = TRUE)
  expect_error(bfe_native_simulate(utils::modifyList(good, list(n_stop = .Machine$integer.max)),
                                   .Machine$integer.max),
               paste0("`n_stop` (2147483647) lets a trial of 12 dose-finding patients backfill ",
                      "up to 6442450938 more (n_stop - 1 at each of 3 doses); a trial may hold ",
                      "at most 10000 patients."), fixed = TRUE)
  expect_identical(.Random.seed, before)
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

test_that("simulate_oc reports the waiting time and the backfilled patients with SEs", {
  # Fixed gaps: every arrival is enrolled or turned away, so the waiting time is the gaps of the
  # patients turned away before the last enrolment plus the follow-up after it.
  d <- bfe_design(accrual_dist = "fixed", accrual_rate = 0.5, n_cohorts = 6)
  tox <- c(0.05, 0.15, 0.3, 0.45)
  eff <- c(0.3, 0.5, 0.6, 0.6)
  oc <- simulate_oc(d, tox, eff, n_sims = 60, seed = 4, keep_trials = TRUE)
  tr <- oc$trials
  ov <- oc$overall
  k <- which(ov$quantity == "Waiting time (beyond enrolment)")
  expect_identical(ov$quantity[2:3], c("Duration", "Waiting time (beyond enrolment)"))
  w <- tr$duration - (rowSums(tr$n_pts) - 1) / 0.5
  expect_equal(ov$mean[k], mean(w))
  expect_equal(ov$se[k], sd(w) / sqrt(60))
  expect_equal(ov$se[2], sd(tr$duration) / sqrt(60))
  expect_equal(oc$doses$`Backfill patients_se`, apply(tr$n_bf, 2, sd) / sqrt(60))
  # The model's trials under the same seed: the waiting time less the follow-up after the last
  # enrolment is a whole number of gaps, one per patient turned away, and some are.
  cfg <- bfe_design_cfg(d, tox, eff)
  set.seed(4)
  turned <- vapply(seq_len(60), function(i) {
    r <- bfe_ref_trial(cfg)
    expect_identical(r$nbf, tr$n_bf[i, ])
    (w[i] - (r$duration - r$last_entry)) * 0.5
  }, 0)
  expect_equal(turned, round(turned), tolerance = 1e-9)
  expect_true(all(turned > -1e-9) && any(turned > 0.5))
})

test_that("simulate_oc refuses a design whose trials could outgrow the engine", {
  d <- bfe_design(n_cohorts = 4, n_stop = 170)
  expect_error(simulate_oc(d, rep(0.1, 60), rep(0.5, 60), n_sims = 2),
               paste0("A trial of this design over 60 doses could hold 10152 patients (12 ",
                      "dose-finding and up to `n_stop` - 1 = 169 backfilled at each dose); at ",
                      "most 10000 are supported."), fixed = TRUE)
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

# ---- next_dose() ----

# Two cohorts of three, at doses 1 and 2; the second one's toxicity windows end at 75.
bfe_trial <- list(n_doses = 4, dose = c(1, 1, 1, 2, 2, 2), entry = c(0, 3, 6, 40, 42, 45),
                  backfill = FALSE, tox_time = c(NA, NA, NA, NA, 60, NA),
                  eff_time = c(20, 35, NA, 50, NA, 70))
bfe_next <- function(design, now, ...) {
  do.call(next_dose, utils::modifyList(c(list(design = design, now = now), bfe_trial),
                                       list(...)))
}

test_that("next_dose() waits for the cohort's toxicity outcomes, then decides and opens doses", {
  d <- bfe_design(n_cohorts = 4)
  # lambda_2 = 0.3585 and eta_1 = 0.4792 for these targets.
  expect_equal(c(d$lambda_2, d$bf_eff_threshold), c(0.3585, 0.4792), tolerance = 1e-4)
  w <- bfe_next(d, 70, backfill_open = 1)
  expect_identical(c(w$decision, w$due), c("wait", "75"))
  expect_identical(w$next_dose, NA_integer_)
  # While waiting, a patient arriving now goes to the dose opened at the last decision.
  expect_identical(w$backfill_dose, 1L)
  expect_identical(bfe_next(d, 70)$backfill_dose, NA_integer_)
  # At 76: 1 toxicity among 3 fully followed at dose 2, 1/3 <= lambda_2: stay; dose 1's
  # response estimate 2/3 reaches eta_1, so dose 1 is open until the next decision.
  r <- bfe_next(d, 76)
  expect_identical(r$decision, "stay")
  expect_identical(c(r$next_dose, r$proposed), c(2L, 2L))
  expect_identical(r$backfill_open, 1L)
  expect_identical(r$backfill_dose, 1L)
  expect_equal(r$estimates$tox_estimate, c(0, 1 / 3, NA, NA))
  expect_false(r$sample_size_reached)
  expect_output(print(r), "Open for backfilling: dose 1")
  # No toxicity: escalation to dose 3; doses 1 and 2 open; the patient goes to the dose of
  # higher utility, dose 2 (response estimate 2 / (2 + 34/60)).
  e <- bfe_next(d, 76, tox_time = rep(NA, 6))
  expect_identical(c(e$decision, e$next_dose), c("escalate", "3"))
  expect_identical(e$backfill_open, 1:2)
  expect_equal(e$estimates$eff_estimate[2], 2 / (2 + 34 / 60))
  expect_identical(e$backfill_dose, 2L)
  # Doses eliminated earlier stay eliminated: no admissible dose above 2, so the trial stays.
  k <- bfe_next(d, 76, tox_time = rep(NA, 6), eliminated = c(FALSE, FALSE, TRUE, TRUE))
  expect_identical(c(k$decision, k$next_dose, k$proposed), c("stay", "2", "3"))
  expect_identical(k$eliminated, c(FALSE, FALSE, TRUE, TRUE))
  expect_match(k$reason, "no admissible dose above it")
  s <- bfe_next(d, 76, eliminated = rep(TRUE, 4))
  expect_identical(c(s$decision, s$stop_code), c("stop", "0"))
  expect_output(print(s), "no admissible dose")
  # Two toxicities of three: de-escalation to dose 1, where nobody is backfilled.
  de <- bfe_next(d, 76, tox_time = c(NA, NA, NA, 55, 60, NA))
  expect_identical(c(de$decision, de$next_dose, de$proposed), c("de-escalate", "1", "1"))
  expect_identical(c(de$backfill_open, de$backfill_dose), NA_integer_)
  # Deciding with outcomes pending (max_pending_frac 1: once the first outcome at the dose is
  # known, at 60): one toxicity among three patients keeps the trial there although the
  # estimate 1 / (1 + 21/30 + 16/30) is above lambda_2.
  d1 <- bfe_design(n_cohorts = 4, max_pending_frac = 1)
  o <- bfe_next(d1, 61, eff_time = c(20, 35, NA, 50, NA, NA))
  expect_identical(o$due, 60)
  expect_gt(o$estimates$tox_estimate[2], d1$lambda_2)
  expect_identical(c(o$decision, o$next_dose), c("stay", "2"))
  expect_match(o$reason, "one toxicity among three patients")
})

test_that("next_dose() counts cohorts of dose-finding patients and notes the sample size", {
  d <- bfe_design(n_cohorts = 4)
  # A backfill patient at dose 1 is not part of a cohort and adds to the dose's patients.
  b <- bfe_next(d, 76, dose = c(bfe_trial$dose, 1), entry = c(bfe_trial$entry, 60),
                backfill = c(rep(FALSE, 6), TRUE), tox_time = c(bfe_trial$tox_time, NA),
                eff_time = c(bfe_trial$eff_time, NA))
  expect_identical(b$current, 2L)
  expect_identical(b$estimates$n_backfill, c(1L, 0L, 0L, 0L))
  expect_identical(b$estimates$n_pts, c(4L, 3L, 0L, 0L))
  # An incomplete cohort: its next patient joins it.
  i <- bfe_next(d, 76, dose = bfe_trial$dose[1:5], entry = bfe_trial$entry[1:5],
                tox_time = bfe_trial$tox_time[1:5], eff_time = bfe_trial$eff_time[1:5])
  expect_identical(c(i$decision, i$next_dose), c("stay", "2"))
  # The design's 6 dose-finding patients: the last decision waits the last follow-up (30)
  # too, and the answer notes that the trial ends.
  d2 <- bfe_design(n_cohorts = 2)
  expect_identical(bfe_next(d2, 76)$decision, "wait")
  f <- bfe_next(d2, 106)
  expect_identical(c(f$decision, f$due), c("stay", "105"))
  expect_true(f$sample_size_reached)
  expect_output(print(f), "sample size of 6 dose-finding patients is reached")
})

test_that("next_dose() names each bad argument", {
  d <- bfe_design(n_cohorts = 4)
  cases <- list(
    list(list(backfill = NA), "`backfill` must be TRUE or FALSE for each of the 6 patients"),
    list(list(backfill = rep(TRUE, 6)), "`backfill` must leave at least one dose-finding patient"),
    list(list(eliminated = c(TRUE, FALSE)), "`eliminated` must be NULL or TRUE or FALSE for each of the 4 doses"),
    list(list(backfill_open = 5), "`backfill_open` must be NULL or dose levels from 1 to 4"),
    list(list(dose = c(1, 1, 1, 2, 2, 3)), "`dose` must give the patients of a dose-finding cohort one dose, but the last cohort's 3 patients have doses 2, 2, 3"),
    list(list(tox_time = c(NA, NA, NA, NA, 80, NA)), "`tox_time\\[5\\]` \\(80\\) is after `now`"),
    list(list(dose = c(1, 1, 1, 2, 2, 5)), "`dose\\[6\\]` must be a dose level from 1 to 4"),
    list(list(extra = 1), "Unknown argument `extra` in next_dose\\(\\)"))
  for (cs in cases) expect_error(do.call(bfe_next, c(list(d, 76), cs[[1]])), cs[[2]])
})
