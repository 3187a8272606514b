# TITE-BOIN12: the trial engine and the interim routine against the reference model of
# helper-tite_boin12.R, the worked values of the pending-outcome rules, argument checks of both
# routines, and the R API.

# A configuration of the simulation routine with random settings, so that pending outcomes,
# imputation, suspension, every accrual type and event-time model, eliminations, ties and every
# stop occur.
tb12_random_cfg <- function() {
  N <- sample(1:5, 1)
  K <- sample(1:7, 1)
  tm <- sample(c(0L, 1L), 1)
  weib <- function(lo, hi) if (tm == 1) numeric(0) else runif(N, lo, hi)
  conditional <- runif(1) < 0.4
  p_t <- sample(c(0, 0.1, 0.3, 0.5, 0.9), N, TRUE)
  e_t <- sample(c(0, 0.3, 0.8, 1), N, TRUE)
  e_n <- sample(c(0, 0.2, 0.5, 0.9), N, TRUE)
  marginal <- p_t * e_t + (1 - p_t) * e_n
  le <- runif(1, 0.1, 0.3)
  tb12_cfg(
    true_tox = p_t, true_eff = if (conditional) marginal else sample(c(0, 0.2, 0.5, 1), N, TRUE),
    true_eff_tox = if (conditional) e_t else rep(0.5, N),
    true_eff_no_tox = if (conditional) e_n else rep(0.5, N),
    outcome_model = if (conditional) 1L else sample(c(0L, 2L), 1),
    rho = if (conditional) 0 else sample(c(0, 0, 0.5, -0.7), 1),
    cohort_sizes = as.integer(sample(1:3, K, replace = TRUE)), start_dose = sample.int(N, 1),
    n_earlystop = sample(c(0L, 4L, 9L, 100L), 1), earlystop_regardless = runif(1) < 0.3,
    n_hold = sample(c(0L, 3L, 6L), 1), n_explore = sample(c(0L, 3L, 6L, 100L), 1),
    random_tiebreak = sample(c(0L, 1L, 1L, 5L), 1), strict_stop = sample(c(0L, 1L), 1),
    explore_needs_current = sample(c(0L, 1L), 1), lambda_e = le,
    lambda_d = le + runif(1, 0.05, 0.2), u00 = sample(c(40, 35, 20), 1),
    u11 = sample(c(60, 65, 80), 1), prior_a = sample(c(1, 0.5), 1),
    prior_b = sample(c(1, 2), 1), utility_bench = sample(c(0, 0.3, 0.5, 0.7, 1), 1),
    phi_t = sample(c(0.2, 0.35), 1), phi_e = sample(c(0.2, 0.35), 1),
    cutoff_t = sample(c(0.8, 0.95, 2), 1), cutoff_e = sample(c(0.5, 0.9, 2), 1),
    impute_method = sample(c(0L, 1L, 3L), 1), tox_window = sample(c(1, 3), 1),
    eff_window = sample(c(1, 2, 6), 1), accrual_rate = sample(c(0.5, 1, 3), 1),
    accrual_type = sample(c(1L, 2L, 3L, 7L), 1), time_model = tm,
    tox_shape = weib(0.5, 3), tox_scale = weib(0.5, 4), eff_shape = weib(0.5, 3),
    eff_scale = weib(1, 8), min_followed_frac = sample(c(0, 0.3, 0.5, 1), 1))
}

test_that("the engine follows the reference model over random configurations", {
  tb12_ref_reset_hits()
  set.seed(4521)
  cfgs <- replicate(60, tb12_random_cfg(), simplify = FALSE)
  field <- function(nm) unique(vapply(cfgs, function(cf) as.numeric(cf[[nm]]), 1))
  expect_setequal(field("accrual_type"), c(1, 2, 3, 7))
  expect_setequal(field("time_model"), c(0, 1))
  expect_setequal(field("impute_method"), c(0, 1, 3))
  expect_true(all(c(0, 1) %in% field("min_followed_frac")))
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    r <- expect_tb12_matches_reference(cfgs[[k]], 15, 300 + k, label = paste("config", k))
    codes <- c(codes, r$native$stop_code)
  }
  expect_setequal(unique(codes), 0:3)
  hits <- ls(tb12_ref_hits)
  expect_true(all(c("pending", "waited", "imputed", "imputed certain", "capped", "too toxic",
                    "futile", "explore", "de-escalate", "de-escalate: stay", "rank", "hold",
                    "tie: random", "tie: highest", "fallback: search", "early stop: stay",
                    "early stop: regardless", "no admissible dose") %in% hits),
              info = paste(hits, collapse = ", "))
})

test_that("the engine follows next_dose()'s decision for TITE-BOIN12 designs", {
  tb12_ref_reset_hits()
  d1 <- tite_boin12_design(0.35, 0.25, n_cohorts = 6, tox_window = 28, eff_window = 56,
                           accrual_rate = 0.25)
  d2 <- tite_boin12_design(0.3, 0.3, n_cohorts = 8, cohort_size = 2, start_dose = 2,
                           n_earlystop = 6, random_tiebreak = TRUE, strict_stop = TRUE,
                           tox_window = 2, eff_window = 1, accrual_rate = 2,
                           accrual_dist = "uniform", event_time_dist = "uniform",
                           min_followed_frac = 0, impute = "estimate")
  d3 <- tite_boin12_design(0.25, 0.2, n_cohorts = 5, tox_window = 1, eff_window = 3,
                           accrual_rate = 1, accrual_dist = "fixed", late_tox_frac = 0.8,
                           late_eff_frac = 0.2, min_followed_frac = 1, n_explore = 3,
                           explore_needs_current = TRUE)
  w <- list(tox_shape = c(1, 2, 0.7), tox_scale = c(80, 40, 20), eff_shape = c(1.5, 1, 2),
            eff_scale = c(90, 50, 40))
  d4 <- tite_boin12_design(0.3, 0.25, n_cohorts = 6, tox_window = 30, eff_window = 45,
                           accrual_rate = 0.1, weibull = w, earlystop_regardless = TRUE,
                           n_earlystop = 9)
  implied <- function(sh, sc, W) 1 - exp(-(W / sc)^sh)
  cases <- list(
    tb12_design_cfg(d1, c(0.05, 0.1, 0.3, 0.5), c(0.1, 0.3, 0.5, 0.5), rho = 0.3),
    tb12_design_cfg(d1, c(0.5, 0.6, 0.7), c(0.3, 0.3, 0.3)),
    tb12_design_cfg(d2, c(0.05, 0.15, 0.3, 0.5), true_eff_tox = c(0.2, 0.4, 0.6, 0.6),
                    true_eff_no_tox = c(0.1, 0.1, 0.5, 0.5)),
    tb12_design_cfg(d3, c(0, 0.1, 0.3, 0.45, 0.6), c(0.05, 0.1, 0.35, 0.35, 0.4)),
    tb12_design_cfg(d4, implied(w$tox_shape, w$tox_scale, 30),
                    c(0, implied(w$eff_shape, w$eff_scale, 45)[2:3]))
  )
  codes <- integer(0)
  for (k in seq_along(cases)) {
    r <- expect_tb12_matches_reference(cases[[k]], 25, 70 + k, label = paste("design", k))
    codes <- c(codes, r$native$stop_code)
  }
  expect_true(all(0:3 %in% codes))
  expect_true(all(c("waited", "rank", "de-escalate", "explore", "tie: random", "hold") %in%
                  ls(tb12_ref_hits)), info = paste(ls(tb12_ref_hits), collapse = ", "))
  # simulate_oc() passes the same arguments: its trials are the routine's under the seed.
  oc <- simulate_oc(d2, c(0.05, 0.15, 0.3, 0.5), true_eff_tox = c(0.2, 0.4, 0.6, 0.6),
                    true_eff_no_tox = c(0.1, 0.1, 0.5, 0.5), n_sims = 1200, seed = 9,
                    keep_trials = TRUE)
  set.seed(9)
  direct <- tb12_native_simulate(cases[[3]], 1200L)
  for (nm in names(direct)) expect_identical(oc$trials[[nm]], direct[[nm]], label = nm)
})

test_that("the interim routine follows the reference model", {
  tb12_ref_reset_hits()
  set.seed(77)
  for (k in 1:80) {
    N <- sample(1:5, 1)
    P <- sample(0:14, 1)
    Wt <- sample(c(1, 2.5), 1)
    We <- sample(c(1, 4), 1)
    entry <- sort(round(runif(P, 0, 10), sample(c(0, 3), 1)))
    tox <- runif(P) < 0.35
    eff <- runif(P) < 0.5
    tox_time <- entry + ifelse(tox, round(runif(P, 0, Wt), 1), Wt)
    eff_time <- entry + ifelse(eff, round(runif(P, 0, We), 1), We)
    pts <- list(dose = sample.int(N, P, TRUE), entry = entry, tox_time = tox_time,
                eff_time = eff_time, tox = tox, eff = eff)
    now <- if (P > 0 && runif(1) < 0.3) sample(c(tox_time, eff_time), 1) else runif(1, 0, 14)
    a <- list(u00 = sample(c(40, 35), 1), u11 = sample(c(60, 65.0000000001, 20), 1),
              prior_a = 1, prior_b = sample(c(1, 1.5), 1), utility_bench = 0.4,
              phi_t = 0.3, phi_e = 0.3, cutoff_t = sample(c(0.7, 0.95), 1),
              cutoff_e = sample(c(0.6, 0.9), 1), impute_method = sample(c(0L, 1L), 1))
    got <- tb12_native_interim(pts, now, N, Wt, We, a)
    want <- tb12_ref_interim(pts, now, N, Wt, We, a)
    expect_named(got, c("n", "pi_tox", "pi_resp", "quasi_events", "desirability", "admissible"))
    for (nm in names(want)) expect_identical(got[[nm]], want[[nm]], label = paste(k, nm))
  }
  expect_true(all(c("pending", "imputed", "too toxic", "futile") %in% ls(tb12_ref_hits)))
})

# Interim arguments of a standard design, with overrides.
tb12_interim_args <- function(...) {
  utils::modifyList(list(u00 = 40, u11 = 60, prior_a = 1, prior_b = 1, utility_bench = 0.45,
                         phi_t = 0.3, phi_e = 0.25, cutoff_t = 0.95, cutoff_e = 0.9,
                         impute_method = 0L), list(...))
}

tb12_pts <- function(dose, entry, tox_time, eff_time, tox, eff) {
  list(dose = as.integer(dose), entry = entry, tox_time = tox_time, eff_time = eff_time,
       tox = tox, eff = eff)
}

test_that("worked values of the pending-outcome rules", {
  a <- tb12_interim_args()
  # Every outcome known: BOIN12's quasi-events (60 + 100 + 40) / 100 and the observed rates.
  pts <- tb12_pts(c(1, 1, 1), c(0, 0, 0), c(1, 3, 3), c(2, 2, 6), c(TRUE, FALSE, FALSE),
                  c(TRUE, TRUE, FALSE))
  r <- tb12_native_interim(pts, 10, 2, 3, 6, a)
  expect_identical(r$quasi_events, c(2, 0))
  expect_identical(r$pi_tox, c(1 / 3, 0))
  expect_identical(r$pi_resp, c(2 / 3, 0))
  expect_identical(r$n, c(3L, 0L))
  # An untried dose: the prior's upper tail, admissible as long as 1 - phi_t < cutoff_t.
  expect_equal(r$desirability[2], 1 - 0.45)
  expect_true(r$admissible[2])
  # u00 + u11 within 1e-9 of 100: the patients with both outcomes drop out exactly.
  r2 <- tb12_native_interim(pts, 10, 2, 3, 6, tb12_interim_args(u00 = 35, u11 = 65 + 1e-10))
  expect_identical(r2$quasi_events[1], (0 * 1 + ((3 - 1 - 2) * 35 + 100 * 2)) / 100)

  # Four patients halfway through the DLT window while the rate estimate is 3 / (5 + 3 + 2)
  # = 0.3: each is imputed 0.5 * 0.3 / 0.85 (0.3 with imputation by the estimate), responses
  # known and absent.
  n_k <- 8
  entry <- c(rep(0, n_k), rep(8.5, 4))
  tox_time <- c(rep(5, n_k), rep(12, 4))
  pts <- tb12_pts(rep(1, 12), entry, tox_time, entry + 1, c(rep(TRUE, 3), rep(FALSE, 9)),
                  rep(FALSE, 12))
  for (m in c(0L, 1L)) {
    r <- tb12_native_interim(pts, 10, 1, 3, 1, tb12_interim_args(impute_method = m))
    expect_identical(r$pi_tox, 0.3)
    o <- if (m == 1L) 0.3 else 0.5 * 0.3 / (1 - 0.5 * 0.3)
    S <- 0
    for (i in 1:4) S <- S + ((1 - 0) * ((1 - o) * 40) + ((1 - o) * 100) * 0 + (o * 60) * 0)
    expect_identical(r$quasi_events, ((0 + ((8 - 3 - 0) * 40 + 0)) + S) / 100)
  }
  # A pending outcome of a dose without events is imputed as certainly none: such patients
  # count like observed ones.
  pts <- tb12_pts(c(1, 1), c(0, 9), c(3, 12), c(1, 10), c(FALSE, FALSE), c(TRUE, FALSE))
  r <- tb12_native_interim(pts, 10, 1, 3, 1, tb12_interim_args())
  expect_identical(r$quasi_events, (100 + 40) / 100)

  # A patient entering after the evaluation time is ignored; an outcome known exactly at the
  # evaluation time is observed.
  pts <- tb12_pts(c(1, 1, 2), c(0, 0, 5.5), c(4, 3, 8.5), c(4, 6, 11.5), c(TRUE, FALSE, FALSE),
                  c(FALSE, FALSE, TRUE))
  r <- tb12_native_interim(pts, 4, 2, 3, 6, tb12_interim_args())
  expect_identical(r$n, c(2L, 0L))
  expect_identical(r$pi_tox, c(1 / (1 + 1 + 0), 0))
  expect_identical(r$pi_resp, c(0 / (1 + 0 + 4 / 6), 0))

  # Posterior rules: P(p_T > 0.3) for Beta(1 + 3, 1 + 0) is 1 - 0.3^4 = 0.9919 >= 0.95, so dose
  # 1 and every dose above it are out although their own data are fine; with a pending patient
  # followed for half its window, the second shape grows by 0.5.
  pts <- tb12_pts(c(1, 1, 1, 2), c(0, 0, 0, 0), c(1, 1, 1, 3), c(6, 6, 6, 1),
                  c(TRUE, TRUE, TRUE, FALSE), c(TRUE, TRUE, TRUE, TRUE))
  r <- tb12_native_interim(pts, 10, 3, 3, 6, tb12_interim_args())
  expect_identical(r$admissible, c(FALSE, FALSE, FALSE))
  expect_equal(stats::pbeta(0.3, 4, 1, lower.tail = FALSE), 0.9919)
  pts$tox_time[3] <- 20
  pts$tox[3] <- FALSE
  r <- tb12_native_interim(pts, 1.5, 3, 3, 6, tb12_interim_args(cutoff_t = 0.9))
  p_t <- stats::pbeta(0.3, 1 + 2, (0 + 1) + 0.5, lower.tail = FALSE)
  expect_identical(r$admissible[1], p_t < 0.9)
  # Futility removes its own dose only.
  pts <- tb12_pts(c(1, 1, 1, 2), c(0, 0, 0, 0), rep(1, 4), c(6, 6, 6, 1), rep(FALSE, 4),
                  c(FALSE, FALSE, FALSE, TRUE))
  r <- tb12_native_interim(pts, 10, 3, 3, 6, tb12_interim_args(cutoff_e = 0.5))
  expect_identical(r$admissible, c(FALSE, TRUE, TRUE))
})

test_that("decision times, suspension and durations follow the timing rules", {
  # Fixed gaps of 1: cohorts of three arrive at t, t + 1, t + 2 and no uniform is drawn for them;
  # without suspension the second cohort starts at 3. Nobody can respond or have a DLT, so the
  # trial stays at dose 1 (the only admissible dose) and every outcome is known one window after
  # arrival.
  stay <- tb12_cfg(true_tox = c(0, 0), true_eff = c(0, 0), true_eff_tox = c(0, 0),
                   true_eff_no_tox = c(0, 0), accrual_type = 2L, cutoff_e = 2,
                   lambda_e = -1, lambda_d = 2, n_explore = 100L,
                   utility_bench = 1, cohort_sizes = rep(3L, 3), tox_window = 10,
                   eff_window = 4, n_hold = 0L)
  set.seed(8)
  r <- tb12_native_simulate(stay, 4L)
  after <- .Random.seed
  set.seed(8)
  invisible(runif(2 * 9 * 4))
  expect_identical(after, .Random.seed)
  expect_identical(r$duration, rep(8 + 10, 4))
  expect_true(all(r$stop_code == 2L & r$n_pts[, 1] == 9L & r$n_pts[, 2] == 0L))
  # Waiting for every patient: each cohort starts one (longer) window after the previous one's
  # last arrival.
  r <- tb12_native_simulate(utils::modifyList(stay, list(min_followed_frac = 1)), 2L)
  expect_identical(r$duration, rep(12 + 12 + 2 + 10, 2))
  # 70% fully followed: all three of the first cohort (day 12), then five of six (day 23).
  r <- tb12_native_simulate(utils::modifyList(stay, list(min_followed_frac = 0.7)), 2L)
  expect_identical(r$duration, rep(23 + 2 + 10, 2))

  # A first cohort that makes every dose inadmissible: the trial stops at that decision (time 3)
  # and counts the DLTs still pending then.
  toxic <- tb12_cfg(true_tox = c(1, 1), true_eff = c(0.5, 0.5), true_eff_tox = c(0.5, 0.5),
                    true_eff_no_tox = c(0.5, 0.5), accrual_type = 2L,
                    tox_window = 10, cutoff_t = 0.5)
  set.seed(3)
  r <- tb12_native_simulate(toxic, 5L)
  expect_identical(r$stop_code, rep(0L, 5))
  expect_identical(r$cohorts_used, rep(1L, 5))
  expect_identical(r$duration, rep(3, 5))
  expect_identical(r$n_tox[, 1], rep(3L, 5))
  # Stopping early at n_earlystop waits for the outstanding outcomes.
  early <- utils::modifyList(stay, list(n_earlystop = 3L))
  r <- tb12_native_simulate(early, 2L)
  expect_identical(r$stop_code, rep(1L, 2))
  expect_identical(r$duration, rep(2 + 10, 2))

  # An empty cohort list, and no trials.
  set.seed(1)
  before <- .Random.seed
  r <- tb12_native_simulate(utils::modifyList(stay, list(cohort_sizes = integer(0))), 3L)
  expect_identical(.Random.seed, before)
  expect_true(all(r$n_pts == 0L & r$cohorts_used == 0L & r$stop_code == 2L))
  expect_identical(r$duration, c(0, 0, 0))
  r0 <- tb12_native_simulate(stay, 0L)
  expect_named(r0, c("n_pts", "n_tox", "n_resp", "n_tox_resp", "cohorts_used", "stop_code",
                     "duration"))
  expect_identical(dim(r0$n_tox_resp), c(0L, 2L))
  expect_identical(r0$duration, numeric(0))
})

test_that("the memo of beta tails changes no bit of a simulation", {
  set.seed(61)
  for (k in 1:6) {
    cfg <- tb12_random_cfg()
    plain <- cfg
    plain$cohort_sizes <- structure(cfg$cohort_sizes, dw_no_memo = TRUE)
    set.seed(k)
    a <- tb12_native_simulate(cfg, 200L)
    set.seed(k)
    b <- tb12_native_simulate(plain, 200L)
    expect_identical(a, b, label = paste("config", k))
  }
})

test_that("direct calls of the simulation with bad arguments stop before drawing", {
  good <- tb12_cfg(time_model = 0L, tox_shape = c(1, 1, 1), tox_scale = c(5, 5, 5),
                   eff_shape = c(1, 2, 1), eff_scale = c(2, 2, 2))
  call_with <- function(...) tb12_native_simulate(utils::modifyList(good, list(...)), 2L)
  expect_silent(call_with())
  cases <- list(
    list(list(true_tox = numeric(0)), "`true_tox` must have at least 1 element \\(one per dose\\), not 0\\."),
    list(list(true_tox = c(0.1, 1.2, 0)), "`true_tox` must hold numbers between 0 and 1; element 2 is 1\\.2\\."),
    list(list(true_eff = c(0.1, NA, 0)), "`true_eff` must hold numbers between 0 and 1; element 2 is NA\\."),
    list(list(true_eff_no_tox = 0.5), "`true_eff_no_tox` must have 3 elements \\(one per dose\\), not 1"),
    list(list(true_eff_tox = c(0, 0, -1)), "`true_eff_tox` must hold .* element 3 is -1"),
    list(list(outcome_model = NA_integer_), "`outcome_model` must be a whole number"),
    list(list(rho = 1.5), "`rho` must be a number between -1 and 1, not 1\\.5\\."),
    list(list(cohort_sizes = c(3L, 0L)), "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is 0\\."),
    list(list(cohort_sizes = rep(5000L, 3)), "`cohort_sizes` must add up to at most 10000 patients, not 15000"),
    list(list(start_dose = 4L), "`start_dose` must be a whole number from 1 to 3, not 4\\."),
    list(list(start_dose = NA_integer_), "`start_dose` must be a whole number from 1 to 3, not NA\\."),
    list(list(n_earlystop = NA_integer_), "`n_earlystop` must be a whole number, not NA"),
    list(list(n_hold = NA_integer_), "`n_hold` must be a whole number, not NA"),
    list(list(n_explore = NA_integer_), "`n_explore` must be a whole number, not NA"),
    list(list(random_tiebreak = NA_integer_), "`random_tiebreak` must be a whole number"),
    list(list(strict_stop = NA_integer_), "`strict_stop` must be a whole number"),
    list(list(explore_needs_current = NA_integer_), "`explore_needs_current` must be a whole"),
    list(list(lambda_e = NaN), "`lambda_e` must be a finite number, not NaN\\."),
    list(list(lambda_d = 0.2), "`lambda_d` must be a finite number greater than 0.236, not 0.2"),
    list(list(u00 = 101), "`u00` must be a number between 0 and 100, not 101\\."),
    list(list(u11 = -1), "`u11` must be a number between 0 and 100, not -1\\."),
    list(list(prior_a = 0), "`prior_a` must be a finite number greater than 0, not 0"),
    list(list(prior_b = Inf), "`prior_b` must be a finite number greater than 0, not Inf"),
    list(list(utility_bench = 1.5), "`utility_bench` must be a number between 0 and 1, not 1\\.5\\."),
    list(list(phi_t = -0.1), "`phi_t` must be a number between 0 and 1, not -0\\.1\\."),
    list(list(phi_e = NA_real_), "`phi_e` must be a number between 0 and 1, not NA\\."),
    list(list(cutoff_t = Inf), "`cutoff_t` must be a finite number, not Inf"),
    list(list(cutoff_e = NaN), "`cutoff_e` must be a finite number, not NaN\\."),
    list(list(impute_method = NA_integer_), "`impute_method` must be a whole number"),
    list(list(tox_window = 0), "`tox_window` must be a finite number greater than 0, not 0"),
    list(list(eff_window = -2), "`eff_window` must be a finite number greater than 0, not -2"),
    list(list(accrual_rate = Inf), "`accrual_rate` must be a finite number greater than 0"),
    list(list(accrual_type = NA_integer_), "`accrual_type` must be a whole number"),
    list(list(time_model = NA_integer_), "`time_model` must be a whole number"),
    list(list(tox_shape = c(1, 1)), "`tox_shape` must have 3 elements \\(one per dose under Weibull event times\\), not 2\\."),
    list(list(eff_scale = c(1, 0, 1)), "`eff_scale` must hold finite numbers greater than 0; element 2 is 0"),
    list(list(min_followed_frac = 1.5), "`min_followed_frac` must be a number between 0 and 1, not 1\\.5\\.")
  )
  set.seed(2)
  before <- .Random.seed
  for (cs in cases) expect_error(do.call(call_with, cs[[1]]), cs[[2]])
  expect_error(tb12_native_simulate(good, -1L), "`n_sims` must be a whole number of at least 0")
  # More trials than result matrices can hold are refused before memory is taken.
  expect_error(tb12_native_simulate(good, .Machine$integer.max),
               "`n_sims` asks for results of .* cells")
  expect_identical(.Random.seed, before)
  # Under uniform event times the Weibull vectors are not read and may be empty.
  expect_silent(call_with(time_model = 1L, tox_shape = numeric(0), eff_scale = numeric(0)))
  expect_error(call_with(rho = c(0, 1)), "Expecting a single value")
})

test_that("direct calls of the interim routine with bad arguments stop with a clear error", {
  pts <- tb12_pts(c(1, 2, 3), c(0, 1, 20), c(3, 4, 23), c(6, 7, 26), c(FALSE, TRUE, FALSE),
                  c(TRUE, FALSE, FALSE))
  a <- tb12_interim_args()
  call_with <- function(now = 10, N = 2L, Wt = 3, We = 6, ...) {
    p <- utils::modifyList(pts, list(...)[intersect(names(list(...)), names(pts))])
    aa <- utils::modifyList(a, list(...)[intersect(names(list(...)), names(a))])
    tb12_native_interim(p, now, N, Wt, We, aa)
  }
  # The third patient enters after the evaluation time: its dose is never read.
  expect_silent(call_with())
  cases <- list(
    list(list(dose = c(1L, 3L, 1L)), "`pt_dose` must hold doses from 1 to 2 \\(`n_doses`\\); element 2 is 3"),
    list(list(dose = c(1L, NA, 1L)), "`pt_dose` must hold doses .* element 2 is NA"),
    list(list(dose = c(0L, 1L, 1L)), "element 1 is 0"),
    list(list(entry = c(0, NA, 2)), "`pt_entry` must hold finite numbers; element 2 is NA\\."),
    list(list(entry = c(-Inf, 0, 2)), "`pt_entry` must hold finite numbers; element 1 is -Inf\\."),
    list(list(tox_time = c(3, NaN, 1)), "`pt_tox_time` must hold times, not NA; element 2 is NA"),
    list(list(eff_time = c(NA, 1, 1)), "`pt_eff_time` must hold times, not NA; element 1 is NA"),
    list(list(tox = c(NA, TRUE, FALSE)), "`pt_tox` must not be NA; element 1 is NA"),
    list(list(eff = c(TRUE, NA, FALSE)), "`pt_eff` must not be NA; element 2 is NA"),
    list(list(entry = c(0, 1)), "`pt_entry` must have 3 elements \\(one per patient, as `pt_dose`\\), not 2"),
    list(list(eff = logical(0)), "`pt_eff` must have 3 elements"),
    list(list(now = NA_real_), "`current_time` must be a finite number, not NA"),
    list(list(N = 0L), "`n_doses` must be a whole number from 1 to 100000, not 0"),
    list(list(N = NA_integer_), "`n_doses` must be .*, not NA"),
    list(list(Wt = 0), "`tox_window` must be a finite number greater than 0, not 0"),
    list(list(We = NaN), "`eff_window` must be a finite number greater than 0, not NaN\\."),
    list(list(prior_b = -1), "`prior_b` must be a finite number greater than 0, not -1"),
    list(list(utility_bench = 2), "`utility_bench` must be a number between 0 and 1, not 2\\."),
    list(list(cutoff_e = NA_real_), "`cutoff_e` must be a finite number, not NA"),
    list(list(impute_method = NA_integer_), "`impute_method` must be a whole number")
  )
  for (cs in cases) expect_error(do.call(call_with, cs[[1]]), cs[[2]])
  expect_error(Dosewright:::tite_boin12_interim_cpp(1L, 0, 1, 1, 0L, 0L, c(1, 2), 1L, 1, 1, 40,
                                                   60, 1, 1, 0.4, 0.3, 0.3, 0.9, 0.9, 0L),
               "Expecting a single value")
  # No patient at all: every dose untried.
  r <- Dosewright:::tite_boin12_interim_cpp(integer(0), numeric(0), numeric(0), numeric(0),
                                            integer(0), integer(0), 0, 2L, 1, 1, 40, 60, 1, 1,
                                            0.4, 0.3, 0.3, 0.95, 0.9, 0L)
  expect_identical(r$n, c(0L, 0L))
  expect_equal(r$desirability, c(0.6, 0.6))
})

# ---- R API ----

tb12_design <- function(...) {
  args <- utils::modifyList(list(target = 0.35, eff_min = 0.25, n_cohorts = 10,
                                 tox_window = 28, eff_window = 56, accrual_rate = 0.25),
                            list(...))
  do.call(tite_boin12_design, args)
}

test_that("the design takes BOIN12's settings and defaults", {
  d <- tb12_design()
  b <- boin12_design(0.35, 0.25, n_cohorts = 10)
  expect_s3_class(d, c("tite_boin12_design", "dw_design"), exact = TRUE)
  shared <- setdiff(names(b), "name")
  expect_identical(d[shared], b[shared])
  expect_identical(d$impute, "conditional")
  expect_identical(d$timing$min_followed_frac, 0.5)
  # The signature shows BOIN12's own defaults.
  fb <- formals(boin12_design)
  ft <- formals(tite_boin12_design)
  expect_identical(as.list(ft)[names(fb)], as.list(fb))
  # Settings given are passed on as given.
  d2 <- tb12_design(u11 = 50, cohort_size = 2, strict_stop = TRUE, impute = "estimate")
  expect_identical(d2$u11, 50)
  expect_identical(d2$tables, boin12_design(0.35, 0.25, n_cohorts = 10, cohort_size = 2)$tables)
  expect_identical(Dosewright:::tite_boin12_native_args(d2)$impute_method, 1L)
})

test_that("the constructor names each bad setting", {
  cases <- list(
    list(list(tox_window = NULL), "`tox_window` must be given"),
    list(list(eff_window = NULL), "`eff_window` must be given"),
    list(list(accrual_rate = NULL), "`accrual_rate` must be given"),
    list(list(tox_window = 0), "`tox_window` must be a single number greater than 0, not 0"),
    list(list(eff_window = "a"), "`eff_window` must be a single number"),
    list(list(accrual_rate = -1), "`accrual_rate` must be a single number greater than 0"),
    list(list(accrual_dist = "poisson"), "`accrual_dist` must be one of \"exponential\""),
    list(list(event_time_dist = "gamma"), "`event_time_dist` must be one of \"weibull\""),
    list(list(late_tox_frac = 1), "`late_tox_frac` must be a single number strictly between 0"),
    list(list(min_followed_frac = 2), "`min_followed_frac` must be a single number between 0 and 1"),
    list(list(impute = "mean"), "`impute` must be one of \"conditional\", \"estimate\", not \"mean\""),
    list(list(weibull = list(tox_shape = 1)), "`weibull` must be a list or data frame"),
    list(list(weibull = list(tox_shape = 1, tox_scale = 1, eff_shape = 1, eff_scale = 1),
              start_dose = 2), "`start_dose` \\(2\\) must be one of the 1 dose of the `weibull`"),
    list(list(event_time_dist = "uniform",
              weibull = list(tox_shape = 1, tox_scale = 1, eff_shape = 1, eff_scale = 1)),
         "`weibull` parameters apply only with `event_time_dist` \"weibull\""),
    list(list(target = 1.2), "`target` must be a single number strictly between 0 and 1"),
    list(list(target = 0.8), "`target` must be below 0.714 when `p_tox` is left at its default"),
    list(list(u00 = 120), "`u00` must be a single number between 0 and 100"),
    list(list(n_cohorts = 0), "`n_cohorts` must be a single whole number from 1 to 1000")
  )
  for (cs in cases) {
    args <- utils::modifyList(list(target = 0.35, eff_min = 0.25, n_cohorts = 10,
                                   tox_window = 28, eff_window = 56, accrual_rate = 0.25),
                              cs[[1]])
    args <- args[!vapply(args, is.null, TRUE)]
    expect_error(do.call(tite_boin12_design, args), cs[[2]])
  }
  expect_error(tb12_design(windows = 3), "unused argument \\(windows = 3\\)")
})

test_that("simulate_oc() summarises duration and time beyond enrolment with standard errors", {
  d <- tb12_design(n_cohorts = 6, accrual_dist = "fixed", min_followed_frac = 0)
  p_t <- c(0.05, 0.1, 0.3, 0.5)
  p_e <- c(0.1, 0.3, 0.5, 0.5)
  oc <- simulate_oc(d, p_t, true_eff = p_e, n_sims = 400, seed = 5, keep_trials = TRUE)
  expect_s3_class(oc, c("tite_boin12_oc", "dw_oc"))
  ov <- oc$overall
  expect_identical(ov$quantity[1:3], c("Sample size", "Duration",
                                       "Time beyond enrolment (suspensions, final follow-up)"))
  expect_equal(ov$mean[2], mean(oc$trials$duration))
  expect_equal(ov$se[2], sd(oc$trials$duration) / 20)
  # Fixed gaps and no suspension: a trial that treats every cohort spends beyond its gaps only
  # the final follow-up, at most the longer window.
  all_in <- oc$trials$stop_code == 2L
  beyond <- oc$trials$duration - (rowSums(oc$trials$n_pts) - 1) * 4
  expect_true(all(beyond[all_in] > 0 & beyond[all_in] <= 56 + 1e-9))
  expect_identical(oc$trials$obd[oc$trials$stop_code %in% c(0L, 3L)],
                   rep(NA_integer_, sum(oc$trials$stop_code %in% c(0L, 3L))))
  # The same seed gives the same trials; the user's stream is left alone.
  set.seed(1)
  u <- runif(1)
  set.seed(1)
  oc2 <- simulate_oc(d, p_t, true_eff = p_e, n_sims = 400, seed = 5, keep_trials = TRUE)
  expect_identical(runif(1), u)
  expect_identical(oc2$trials, oc$trials)
  # Suspension lengthens trials.
  d_wait <- tb12_design(n_cohorts = 6, accrual_dist = "fixed", min_followed_frac = 1)
  oc_wait <- simulate_oc(d_wait, p_t, true_eff = p_e, n_sims = 400, seed = 5)
  expect_gt(oc_wait$overall$mean[3], ov$mean[3] + 100)
  pdf(NULL)
  expect_identical(plot(oc), oc)
  dev.off()
})

test_that("simulate_oc() checks its scenario", {
  d <- tb12_design()
  expect_error(simulate_oc(d, c(0.1, 0.2)), "`true_eff` \\(correlated model\\) or")
  expect_error(simulate_oc(d, c(0.1, 1.2), true_eff = c(0.1, 0.2)),
               "`true_tox\\[2\\]` must be a probability in \\[0, 1\\], not 1.2")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), rho = 2), "`rho` must be")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.9999), n_sims = 10, seed = 1),
               NA)
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 1), n_sims = 10),
               "`true_eff\\[2\\]` must be below 1 with Weibull event times")
  expect_error(simulate_oc(tb12_design(start_dose = 3), c(0.1, 0.2), true_eff = c(0.1, 0.2)),
               "`start_dose` of the design \\(3\\) must be one of the 2 doses")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), nsims = 10),
               "Unknown argument `nsims` in simulate_oc\\(\\)")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), n_sims = -1), "`n_sims`")
})

# A running trial: dose 1 fully followed with two responses, dose 2 with one patient fully
# assessed, one with a DLT at day 60 and a response pending, one pending for both.
tb12_trial <- list(dose = c(1, 1, 1, 2, 2, 2), entry = c(0, 4, 9, 40, 47, 55),
                   tox_time = c(NA, NA, NA, 60, NA, NA), eff_time = c(30, NA, 50, NA, 75, NA))

tb12_next <- function(design, now, trial = tb12_trial, ...) {
  next_dose(design, n_doses = 4, now = now, dose = trial$dose, entry = trial$entry,
            tox_time = trial$tox_time, eff_time = trial$eff_time, ...)
}

test_that("next_dose() decides from the interim quantities and BOIN12's rule", {
  d <- tb12_design()
  # At day 80 one of three patients at dose 2 is fully assessed: accrual is suspended until the
  # next outcome there (day 83, the third patient's DLT window).
  r <- tb12_next(d, 80)
  expect_s3_class(r, c("tite_boin12_next_dose", "dw_next_dose"))
  expect_identical(r$decision, "suspend")
  expect_identical(r$next_dose, NA_integer_)
  expect_identical(r$wait_until, 83)
  # At day 100 two of three are: the decision, with the interim routine's quantities.
  r <- tb12_next(d, 100)
  a <- Dosewright:::tite_boin12_native_args(d)
  tox <- !is.na(tb12_trial$tox_time)
  eff <- !is.na(tb12_trial$eff_time)
  known_t <- ifelse(tox, tb12_trial$tox_time, tb12_trial$entry + 28)
  known_e <- ifelse(eff, tb12_trial$eff_time, tb12_trial$entry + 56)
  pts <- tb12_pts(tb12_trial$dose, tb12_trial$entry, known_t, known_e, tox, eff)
  im <- tb12_ref_interim(pts, 100, 4, 28, 56, a)
  expect_identical(r$estimates$desirability, im$desirability)
  expect_identical(r$estimates$quasi_events, im$quasi_events)
  expect_identical(r$estimates$admissible, im$admissible)
  expect_identical(r$estimates$dlt_rate, c(im$pi_tox[1:2], NA, NA))
  expect_identical(r$followup$n_assessed, c(3L, 2L, 0L, 0L))
  expect_identical(r$followup$dlt_pending, c(0, 0, 0, 0))
  expect_equal(r$followup$resp_pending, c(0, 45 / 56, 0, 0))
  dec <- Dosewright:::boin12_decide(a, 2L, im$n, NULL, NULL, NULL, im$admissible,
                                    rate = im$pi_tox[2], desirability = im$desirability)
  expect_identical(r$next_dose, dec$next_dose)
  expect_identical(r$branch, dec$branch)
  expect_identical(r$decision, c("escalate", "stay", "de-escalate")[
    match(sign(dec$next_dose - 2L), c(1, 0, -1))])
  # The posterior probabilities shown are those of the rules.
  expect_equal(r$estimates$p_toxic[2],
               stats::pbeta(0.35, 1 + 1, (2 + 1) + 0, lower.tail = FALSE))
  # Suspension switched off: the decision is taken at day 80 already.
  r0 <- tb12_next(tb12_design(min_followed_frac = 0), 80)
  expect_false(r0$decision == "suspend")
  # No admissible dose: three DLTs of three at dose 1 make every dose too toxic.
  tr <- list(dose = c(1, 1, 1), entry = c(0, 1, 2), tox_time = c(5, 6, 7), eff_time = rep(NA, 3))
  r <- tb12_next(d, 60, trial = tr)
  expect_identical(r$decision, "stop")
  expect_identical(r$stop_code, 0L)
  expect_false(any(r$estimates$admissible))
  # Once the design's sample size is enrolled the answer says so and keeps the rule's decision
  # for these data; a suspension of accrual becomes the end of the trial.
  small <- tb12_design(n_cohorts = 2)
  r <- tb12_next(small, 120)
  expect_identical(r[c("decision", "next_dose")], tb12_next(d, 120)[c("decision", "next_dose")])
  expect_true(r$sample_size_reached)
  expect_output(print(r), "sample size of 6 patients is reached")
  r <- tb12_next(small, 80)
  expect_true(r$sample_size_reached)
  expect_identical(r$decision, "stop")
  expect_identical(r$rule$decision, "suspend")
})

test_that("next_dose() refuses per-patient data that contradict themselves", {
  d <- tb12_design()
  bad <- function(...) {
    tr <- utils::modifyList(tb12_trial, list(...))
    tb12_next(d, 100, trial = tr)
  }
  expect_error(bad(dose = c(1, 1, 1, 2, 2, 5)),
               "`dose\\[6\\]` must be a dose level from 1 to 4 \\(`n_doses`\\), not 5")
  expect_error(bad(dose = c(1, 1, 1, 2, 2, 0)), "`dose\\[6\\]` must be a dose level")
  expect_error(bad(dose = c(1, 1, 1, 2, 2, 1.5)), "`dose` must be a vector of dose levels")
  expect_error(bad(eff_time = c(30, NA, 50, NA, 105, NA)),
               "`eff_time\\[5\\]` \\(105\\) is after `now` \\(100\\)")
  expect_error(bad(tox_time = c(NA, NA, NA, 30, NA, NA)),
               "`tox_time\\[4\\]` \\(30\\) is before the patient's `entry` \\(40\\)")
  expect_error(bad(tox_time = c(NA, NA, NA, 69, NA, NA)),
               "`tox_time\\[4\\]` \\(69\\) is more than `tox_window` \\(28\\) after")
  expect_error(bad(entry = c(0, 4, 9, 40, 47, 101)),
               "`entry\\[6\\]` \\(101\\) is after `now` \\(100\\): the patient is not enrolled")
  expect_error(bad(entry = c(0, 4, 9, 40, 47)), "`entry` must be a vector of 6 finite")
  expect_error(bad(eff_time = c(30, NA)), "`eff_time` must be a numeric vector of 6 event times")
  expect_error(tb12_next(d, 100, current = 3),
               "`current` \\(dose 3\\) must be a dose that has treated a patient")
  expect_error(tb12_next(d, NA), "`now` must be a single number")
  expect_error(next_dose(d, n_doses = 0, now = 1, dose = 1, entry = 0, tox_time = NA,
                         eff_time = NA), "`n_doses` must be a single whole number from 1")
  expect_error(tb12_next(d, 100, dose_levels = 2),
               "Unknown argument `dose_levels` in next_dose\\(\\)")
})

test_that("select_obd() selects as BOIN12 once every outcome is known", {
  d <- tb12_design()
  b <- boin12_design(0.35, 0.25, n_cohorts = 10)
  counts <- list(n_pts = c(3, 6, 12, 9, 0), n_tox = c(0, 1, 2, 4, 0),
                 n_resp = c(0, 2, 6, 5, 0), n_tox_resp = c(0, 0, 1, 2, 0))
  got <- do.call(select_obd, c(list(d), counts))
  want <- do.call(select_obd, c(list(b), counts))
  expect_identical(got$design_name, "TITE-BOIN12")
  got$design_name <- want$design_name
  expect_identical(got, want)
  expect_error(select_obd(d, n_pts = c(3, 3), n_tox = c(4, 0), n_resp = c(0, 0),
                          n_tox_resp = c(0, 0)), "`n_tox` must not exceed `n_pts`")
  expect_error(do.call(select_obd, c(list(d), counts, list(extra = 1))),
               "Unknown argument `extra` in select_obd\\(\\)")
})

test_that("the OBD is chosen among the doses that the design's own rules admit", {
  # Two patients at dose 1, both with a DLT: P(p_T > 0.35) = 1 - 0.35^3 = 0.957 >= 0.95, so the
  # design admits no dose and stops (BOIN12's tables would judge a dose from 3 patients on only).
  d <- tb12_design(cohort_size = 2)
  nd <- next_dose(d, n_doses = 3, now = 200, dose = c(1, 1), entry = c(0, 5),
                  tox_time = c(10, 12), eff_time = c(20, 30))
  expect_identical(nd$decision, "stop")
  s <- select_obd(d, n_pts = c(2, 0, 0), n_tox = c(2, 0, 0), n_resp = c(2, 0, 0),
                  n_tox_resp = c(2, 0, 0))
  expect_identical(s$obd, NA_integer_)
  # BOIN12's tables judge a dose from 3 patients on; here 2 of 2 DLTs rule dose 1 out.
  expect_true(select_obd(boin12_design(0.35, 0.25, n_cohorts = 10, cohort_size = 2),
                         n_pts = c(2, 0, 0), n_tox = c(2, 0, 0), n_resp = c(2, 0, 0),
                         n_tox_resp = c(2, 0, 0))$table$tox_ok[1])
  expect_identical(s$table$tox_ok, c(FALSE, TRUE, TRUE))
  expect_identical(s$table$admissible, c(FALSE, FALSE, FALSE))
})

test_that("the selection's tables are the design's posterior rules with every outcome known", {
  # The tables that select_obd() and simulate_oc() read, against the reference model's interim
  # admissible set of one dose whose patients are all fully followed.
  d <- tb12_design(target = 0.3, eff_min = 0.2, cutoff_tox = 0.9, cutoff_eff = 0.8)
  tab <- Dosewright:::tite_boin12_tables(d, 8L)
  a <- Dosewright:::tite_boin12_native_args(d)
  t <- tab$n_max + 1L
  # The toxicity rule with every patient responding, the futility rule without DLTs.
  ref_ok <- function(n, xt, xe) {
    pts <- list(dose = rep(1L, n), entry = rep(0, n), tox_time = rep(1, n), eff_time = rep(1, n),
                tox = seq_len(n) <= xt, eff = seq_len(n) <= xe)
    tb12_ref_interim(pts, 2, 1L, 28, 56, a)$admissible
  }
  tok <- eok <- ref_t <- ref_e <- logical(0)
  for (n in 0:8) for (x in 0:n) {
    tok <- c(tok, tab$tox_ok[n * t + x + 1L] == 1L)
    eok <- c(eok, tab$eff_ok[n * t + x + 1L] == 1L)
    ref_t <- c(ref_t, ref_ok(n, x, n))
    ref_e <- c(ref_e, ref_ok(n, 0, x))
  }
  expect_identical(tok, ref_t)
  expect_identical(eok, ref_e)
  expect_true(!all(tok) && !all(eok))
})

test_that("simulated OBDs follow the reference model and the design's own rules", {
  # Trials that stop early at 2 patients, outcomes still pending, and are judged once every
  # outcome is known: the model's trials under the same seed, then BOIN12's selection reading
  # the design's tables.
  cases <- list(
    list(design = list(cohort_size = 1, n_earlystop = 2, earlystop_regardless = TRUE,
                       min_followed_frac = 0, accrual_rate = 1),
         tox = c(0.6, 0.7), eff = c(0.5, 0.5)),
    list(design = list(cohort_size = 2, n_cohorts = 4, min_followed_frac = 0.5,
                       utility_method = "desirability"),
         tox = c(0.25, 0.45, 0.6), eff = c(0.15, 0.4, 0.5)))
  reasons <- integer(0)
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    d <- do.call(tb12_design, cs$design)
    oc <- simulate_oc(d, true_tox = cs$tox, true_eff = cs$eff, n_sims = 60, seed = k,
                      keep_trials = TRUE)
    tr <- oc$trials
    cfg <- tb12_design_cfg(d, cs$tox, cs$eff)
    set.seed(k)
    ref <- tb12_ref_simulate(cfg, 60)
    expect_identical(tr[names(ref)], ref)
    tab <- Dosewright:::tite_boin12_tables(d, d$n_cohorts * d$cohort_size)
    a <- c(cfg[c("u00", "u11", "prior_a", "prior_b", "utility_bench")],
           list(table_n_max = tab$n_max, tox_ok_table = tab$tox_ok, eff_ok_table = tab$eff_ok))
    method <- Dosewright:::boin12_method_code(d$utility_method)
    for (i in seq_len(60)) {
      want <- ref_b12_select(a, ref$n_pts[i, ], ref$n_tox[i, ], ref$n_resp[i, ],
                             ref$n_tox_resp[i, ], ref$stop_code[i] %in% c(0L, 3L), d$target,
                             method)
      expect_identical(c(tr$obd[i], tr$reason[i]), c(want$obd, want$reason), label = i)
      # What users call for one finished trial.
      if (i <= 15 && !ref$stop_code[i] %in% c(0L, 3L)) {
        one <- select_obd(d, ref$n_pts[i, ], ref$n_tox[i, ], ref$n_resp[i, ],
                          ref$n_tox_resp[i, ])
        expect_identical(one$obd, want$obd, label = i)
      }
      reasons <- c(reasons, want$reason)
      if (is.na(want$obd)) next
      # No selected dose is too toxic, lies above a dose too toxic, or is futile.
      n <- ref$n_pts[i, ]
      toxic <- pbeta(d$target, ref$n_tox[i, ] + 1, n - ref$n_tox[i, ] + 1,
                     lower.tail = FALSE) >= d$cutoff_tox
      futile <- pbeta(d$eff_min, ref$n_resp[i, ] + 1, n - ref$n_resp[i, ] + 1) >= d$cutoff_eff
      expect_false(any(toxic[seq_len(want$obd)]) || futile[want$obd], label = i)
    }
  }
  # Selections, no admissible dose at the end and early-stopped trials all occur.
  expect_true(all(0:2 %in% reasons))
})

test_that("design, operating characteristics and decisions print as protocols show them", {
  d <- tb12_design(n_cohorts = 4)
  expect_snapshot(print(d))
  expect_snapshot(print(simulate_oc(d, c(0.05, 0.1, 0.3), true_eff = c(0.1, 0.3, 0.5),
                                    n_sims = 200, seed = 2)))
  expect_snapshot(print(tb12_next(tb12_design(), 100)))
  expect_snapshot(print(tb12_next(tb12_design(), 80)))
})
