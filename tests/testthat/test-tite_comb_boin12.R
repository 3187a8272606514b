# TITE combination BOIN12: the trial engine against the reference model of
# helper-tite_comb_boin12.R (with the package's own decision code), the worked values of the
# posterior grid rules and of the timing, argument checks of the routine, and the R API.

# A configuration of the simulation routine with random settings, so that pending outcomes,
# imputation, suspension, every accrual type and event-time model, eliminations spreading over the
# grid, futility, ties and every stop occur.
tcb12_random_cfg <- function() {
  A <- sample(1:3, 1)
  B <- sample(1:3, 1)
  AB <- A * B
  K <- sample(1:6, 1)
  tm <- sample(c(0L, 1L), 1)
  weib <- function(lo, hi) if (tm == 1) numeric(0) else runif(AB, lo, hi)
  conditional <- runif(1) < 0.4
  p_t <- sample(c(0, 0.05, 0.2, 0.4, 0.9), AB, TRUE)
  e_t <- sample(c(0, 0.3, 0.8, 1), AB, TRUE)
  e_n <- sample(c(0, 0.2, 0.5, 0.9), AB, TRUE)
  marginal <- p_t * e_t + (1 - p_t) * e_n
  le <- runif(1, 0.1, 0.3)
  ct <- sample(c(0.8, 0.95, 2), 1)
  tcb12_cfg(
    true_tox = matrix(p_t, A, B),
    true_eff = if (conditional) marginal else sample(c(0, 0.2, 0.5, 1), AB, TRUE),
    true_eff_tox = if (conditional) e_t else rep(0.5, AB),
    true_eff_no_tox = if (conditional) e_n else rep(0.5, AB),
    outcome_model = if (conditional) 1L else sample(c(0L, 2L), 1),
    rho = if (conditional) 0 else sample(c(0, 0, 0.5, -0.7), 1),
    cohort_sizes = as.integer(sample(1:3, K, replace = TRUE)), start_a = sample.int(A, 1),
    start_b = sample.int(B, 1), n_earlystop = sample(c(0L, 4L, 9L, 100L), 1),
    earlystop_regardless = runif(1) < 0.3, n_hold = sample(c(0L, 3L, 6L), 1),
    random_tiebreak = sample(c(0L, 1L, 1L, 5L), 1), strict_stop = sample(c(0L, 1L), 1),
    lambda_e = le, lambda_d = le + runif(1, 0.05, 0.2), u00 = sample(c(40, 35, 20), 1),
    u11 = sample(c(60, 65, 80), 1), prior_a = sample(c(1, 0.5), 1),
    prior_b = sample(c(1, 2), 1), utility_bench = sample(c(0, 0.3, 0.5, 0.7, 1), 1),
    phi_t = sample(c(0.2, 0.35), 1), phi_e = sample(c(0.2, 0.35), 1), cutoff_t = ct,
    lowest_cutoff_t = sample(c(ct, ct, 0.6, 1.5), 1), cutoff_e = sample(c(0.5, 0.9, 2), 1),
    impute_method = sample(c(0L, 1L, 3L), 1), pending_as_none = sample(c(0L, 0L, 1L, 2L), 1),
    tox_window = sample(c(1, 3), 1), eff_window = sample(c(1, 2, 6), 1),
    accrual_rate = sample(c(0.5, 1, 3), 1), accrual_type = sample(c(1L, 2L, 3L, 7L), 1),
    time_model = tm, tox_shape = weib(0.5, 3), tox_scale = weib(0.5, 4),
    eff_shape = weib(0.5, 3), eff_scale = weib(1, 8),
    min_followed_frac = sample(c(0, 0.3, 0.5, 1), 1))
}

test_that("the engine follows the reference model over random configurations", {
  tcb12_reset_hits()
  set.seed(8123)
  cfgs <- replicate(70, tcb12_random_cfg(), simplify = FALSE)
  field <- function(nm) unique(vapply(cfgs, function(cf) as.numeric(cf[[nm]]), 1))
  expect_setequal(field("accrual_type"), c(1, 2, 3, 7))
  expect_setequal(field("time_model"), c(0, 1))
  expect_setequal(field("impute_method"), c(0, 1, 3))
  expect_setequal(field("pending_as_none"), c(0, 1, 2))
  expect_true(all(c(0, 1) %in% field("min_followed_frac")))
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    r <- expect_tcb12_matches_reference(cfgs[[k]], 12, 900 + k, label = paste("config", k))
    codes <- c(codes, r$native$stop_code)
  }
  expect_setequal(unique(codes), 0:3)
  hits <- ls(tcb12_ref_hits)
  expect_true(all(c("pending", "waited", "(1, 1) too toxic", "elimination spread", "futile",
                    "rate: pending as none", "rank", "rank: hold", "de-escalate",
                    "de-escalate: stay", "de-escalate: strict stop", "neighbours: strict stop",
                    "fallback", "draw: random", "draw: sums", "no admissible combination",
                    "stop0", "stop1", "stop2", "stop3") %in% hits),
              info = paste(hits, collapse = ", "))
  expect_true(any(grepl(", then early stop$", hits)))
  expect_true(all(c("imputed", "imputed certain", "capped") %in% ls(tb12_ref_hits)))
})

test_that("the engine follows next_dose()'s decision for TITE combination BOIN12 designs", {
  tcb12_reset_hits()
  d1 <- tite_comb_boin12_design(0.3, 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 6,
                                tox_window = 28, eff_window = 56, accrual_rate = 0.25)
  d2 <- tite_comb_boin12_design(0.3, 0.25, n_dose_a = 3, n_dose_b = 2, n_cohorts = 8,
                                cohort_size = 2, start_combo = c(2, 1), n_earlystop = 6,
                                random_tiebreak = TRUE, strict_stop = TRUE, tox_window = 2,
                                eff_window = 1, accrual_rate = 2, accrual_dist = "uniform",
                                event_time_dist = "uniform", min_followed_frac = 0,
                                impute = "estimate", pending = "none")
  w <- list(tox_shape = matrix(c(1, 2, 0.7, 1.2), 2), tox_scale = matrix(c(80, 40, 20, 30), 2),
            eff_shape = matrix(c(1.5, 1, 2, 1), 2), eff_scale = matrix(c(90, 50, 40, 60), 2))
  d3 <- tite_comb_boin12_design(0.25, 0.2, n_dose_a = 2, n_dose_b = 2, n_cohorts = 6,
                                cutoff_tox_lowest = 0.8, tox_window = 30, eff_window = 45,
                                accrual_rate = 0.1, accrual_dist = "fixed", weibull = w,
                                earlystop_regardless = TRUE, n_earlystop = 9,
                                min_followed_frac = 1, n_hold = 3)
  implied <- function(sh, sc, W) 1 - exp(-(W / sc)^sh)
  cases <- list(
    tcb12_design_cfg(d1, rbind(c(0.05, 0.1, 0.3), c(0.1, 0.3, 0.5)),
                     rbind(c(0.1, 0.3, 0.5), c(0.3, 0.5, 0.5)), rho = 0.3),
    tcb12_design_cfg(d1, rbind(c(0.5, 0.6, 0.7), c(0.6, 0.7, 0.8)), matrix(0.3, 2, 3)),
    tcb12_design_cfg(d2, matrix(c(0.05, 0.15, 0.3, 0.15, 0.3, 0.5), 3),
                     true_eff_tox = matrix(c(0.2, 0.4, 0.6, 0.4, 0.6, 0.6), 3),
                     true_eff_no_tox = matrix(c(0.1, 0.1, 0.5, 0.1, 0.5, 0.5), 3)),
    tcb12_design_cfg(d3, implied(w$tox_shape, w$tox_scale, 30),
                     implied(w$eff_shape, w$eff_scale, 45) * c(0, 1, 1, 1)),
    # (1, 1) without response becomes futile; above it DLTs send the trial down to it: strict stop.
    tcb12_design_cfg(d2, matrix(c(0.05, 0.5, 0.7, 0.5, 0.7, 0.8), 3),
                     true_eff_tox = matrix(c(0, 0.4, 0.6, 0.4, 0.6, 0.6), 3),
                     true_eff_no_tox = matrix(c(0, 0.1, 0.5, 0.1, 0.5, 0.5), 3))
  )
  codes <- integer(0)
  for (k in seq_along(cases)) {
    r <- expect_tcb12_matches_reference(cases[[k]], if (k == 5) 40 else 20, 40 + k,
                                        label = paste("design", k))
    codes <- c(codes, r$native$stop_code)
  }
  expect_true(all(0:3 %in% codes))
  expect_true(all(c("waited", "rank", "de-escalate", "draw") %in% ls(tcb12_ref_hits)),
              info = paste(ls(tcb12_ref_hits), collapse = ", "))
  # simulate_oc() passes the same arguments: its trials are the routine's under the seed, also
  # with the logistic response model, whose draws follow the trials on the stream.
  oc <- simulate_oc(d2, matrix(c(0.05, 0.15, 0.3, 0.15, 0.3, 0.5), 3),
                    true_eff_tox = matrix(c(0.2, 0.4, 0.6, 0.4, 0.6, 0.6), 3),
                    true_eff_no_tox = matrix(c(0.1, 0.1, 0.5, 0.1, 0.5, 0.5), 3),
                    n_sims = 150, seed = 9, keep_trials = TRUE)
  set.seed(9)
  direct <- tcb12_native_simulate(cases[[3]], 150L)
  for (nm in names(direct)) expect_identical(oc$trials[[nm]], direct[[nm]], label = nm)
})

test_that("worked values of the posterior rules over the grid", {
  adm <- Dosewright:::tite_cb12_admissible
  rules <- list(phi_t = 0.3, phi_e = 0.2, cutoff_t = 0.95, lowest_cutoff_t = 0.95,
                cutoff_e = 0.9, pending_as_none = 0L)
  none <- function(AB) {
    list(n = integer(AB), followed = integer(AB), tox_events = integer(AB),
         tox_none = integer(AB), tox_pending = numeric(AB), eff_events = integer(AB),
         eff_none = integer(AB), eff_pending = numeric(AB))
  }
  # Untried combinations: Beta(1, 1) for both rules, P_T = 1 - phi_t and P_E = phi_e; admissible
  # iff 1 - phi_t is below the cutoff (here exactly at it for every combination but (1, 1)).
  r <- adm(none(6), 2, 3, rules)
  expect_equal(r$p_toxic, rep(0.7, 6))
  expect_equal(r$p_futile, rep(0.2, 6))
  expect_true(all(r$admissible))
  at <- utils::modifyList(rules, list(cutoff_t = stats::pbeta(0.3, 1, 1, lower.tail = FALSE)))
  expect_identical(adm(none(6), 2, 3, at)$admissible, c(TRUE, rep(FALSE, 5)))
  expect_identical(adm(none(6), 2, 3, utils::modifyList(rules, list(cutoff_e = 0.2)))$admissible,
                   rep(FALSE, 6))
  # A DLT failure at (2, 1) eliminates every combination (a, b) with a >= 2; a futile (1, 2)
  # removes itself only.
  fu <- none(6)
  fu$n[2] <- fu$tox_events[2] <- 3L
  fu$n[3] <- fu$eff_none[3] <- 12L
  r <- adm(fu, 2, 3, rules)
  expect_identical(r$eliminated, c(FALSE, TRUE, FALSE, TRUE, FALSE, TRUE))
  expect_identical(r$admissible, c(TRUE, FALSE, FALSE, FALSE, TRUE, FALSE))
  expect_equal(r$p_toxic[2], 1 - 0.3^4)
  expect_equal(r$p_futile[3], 1 - 0.8^13)
  # (1, 1) too toxic for its own cutoff: nothing is admissible. Above 1 it never is.
  fu <- none(4)
  fu$n[1] <- 1L
  fu$tox_events[1] <- 1L
  expect_false(any(adm(fu, 2, 2, utils::modifyList(rules, list(lowest_cutoff_t = 0.9)))$admissible))
  fu$tox_events[1] <- 1000L
  expect_true(adm(fu, 2, 2, utils::modifyList(rules, list(lowest_cutoff_t = 1.5)))$admissible[1])
  # A pending DLT outcome followed for half its window adds 0.5 to the second shape; counted as
  # none it adds 1.
  fu <- none(1)
  fu$n[1] <- 2L
  fu$tox_events[1] <- 1L
  fu$tox_pending[1] <- 0.5
  expect_identical(adm(fu, 1, 1, rules)$p_toxic,
                   stats::pbeta(0.3, 2, (0 + 0.5) + 1, lower.tail = FALSE))
  expect_identical(adm(fu, 1, 1, utils::modifyList(rules, list(pending_as_none = 1L)))$p_toxic,
                   stats::pbeta(0.3, 2, 2, lower.tail = FALSE))
})

test_that("stops, decision times and durations follow the timing rules", {
  # Every patient has a DLT: at the first decision (time 3, when the next cohort would arrive)
  # the lowest combination's P_T reaches its cutoff (at least 0.7^1.6 > 0.5, whatever is still
  # pending) and elimination spreads over the grid. The trial stops then, and counts the DLTs
  # still pending.
  toxic <- tcb12_cfg(true_tox = matrix(1, 2, 2), true_eff = matrix(0.5, 2, 2),
                     accrual_type = 2L, tox_window = 10, lowest_cutoff_t = 0.5)
  set.seed(3)
  r <- tcb12_native_simulate(toxic, 5L)
  expect_identical(r$stop_code, rep(0L, 5))
  expect_identical(r$cohorts_used, rep(1L, 5))
  expect_identical(r$duration, rep(3, 5))
  expect_identical(r$n_tox[, 1, 1], rep(3L, 5))
  expect_true(all(r$n_tox[, , 2] == 0L & r$n_pts[, 2, ] == 0L))
  # With the lowest cutoff above 1 the same trials never stop for toxicity at (1, 1) on a grid
  # of one combination: it stays there (no lower combination) to the end.
  one <- utils::modifyList(toxic, list(true_tox = 1, true_eff = 0.5, true_eff_tox = 0.5,
                                       true_eff_no_tox = 0.5, A = 1L, B = 1L,
                                       lowest_cutoff_t = 1.5, cutoff_e = 2))
  set.seed(3)
  r <- tcb12_native_simulate(one, 2L)
  expect_identical(r$stop_code, c(2L, 2L))
  expect_identical(r$n_tox[, 1, 1], c(15L, 15L))
  # Fixed gaps of 1, nobody with an event, cohorts of three: each cohort starts 3 after the
  # previous one, and the last cohort's outcomes are known one window after its last arrival.
  quiet <- tcb12_cfg(true_tox = matrix(0, 2, 2), true_eff = matrix(0, 2, 2), accrual_type = 2L,
                     cutoff_e = 2, tox_window = 10, eff_window = 4, cohort_sizes = rep(3L, 3))
  r <- expect_tcb12_matches_reference(quiet, 4L, 8)$native
  expect_identical(r$duration, rep(8 + 10, 4))
  expect_true(all(r$stop_code == 2L))
  # Waiting for every patient: each cohort starts one (longer) window after the previous one's
  # last arrival.
  r <- tcb12_native_simulate(utils::modifyList(quiet, list(min_followed_frac = 1)), 2L)
  expect_identical(r$duration, rep(12 + 12 + 2 + 10, 2))
  # Stopping early at n_earlystop waits for the outstanding outcomes.
  r <- tcb12_native_simulate(utils::modifyList(quiet, list(n_earlystop = 3L,
                                                           earlystop_regardless = TRUE)), 2L)
  expect_identical(r$stop_code, c(1L, 1L))
  expect_identical(r$duration, rep(2 + 10, 2))

  # An empty cohort list, and no trials.
  set.seed(1)
  before <- .Random.seed
  r <- tcb12_native_simulate(utils::modifyList(quiet, list(cohort_sizes = integer(0))), 3L)
  expect_identical(.Random.seed, before)
  expect_true(all(r$n_pts == 0L & r$cohorts_used == 0L & r$stop_code == 2L))
  expect_identical(r$duration, c(0, 0, 0))
  r0 <- tcb12_native_simulate(quiet, 0L)
  expect_named(r0, c("n_pts", "n_tox", "n_resp", "n_tox_resp", "cohorts_used", "stop_code",
                     "duration"))
  expect_identical(dim(r0$n_tox_resp), c(0L, 2L, 2L))
  expect_identical(r0$cohorts_used, integer(0))
  expect_identical(r0$duration, numeric(0))
})

test_that("direct calls of the simulation with bad arguments stop before drawing", {
  good <- tcb12_cfg(time_model = 0L, tox_shape = rep(1, 6), tox_scale = rep(5, 6),
                    eff_shape = rep(2, 6), eff_scale = rep(2, 6))
  call_with <- function(...) tcb12_native_simulate(utils::modifyList(good, list(...)), 2L)
  expect_silent(call_with())
  cases <- list(
    list(true_tox = c(0.1, 1.2, 0, 0, 0, 0)),
    "`true_tox` must hold numbers between 0 and 1; element 2 is 1.2.",
    list(true_eff = rep(0.1, 5)), "`true_eff` must have 6 elements (one per combination), not 5.",
    list(true_eff_tox = c(NA, rep(0.1, 5))),
    "`true_eff_tox` must hold numbers between 0 and 1; element 1 is NA.",
    list(outcome_model = NA_integer_), "`outcome_model` must be a whole number, not NA.",
    list(rho = 1.5), "`rho` must be a number between -1 and 1, not 1.5.",
    list(A = 0L), "`n_dose_a` must be a whole number from 1 to 1000000, not 0.",
    list(B = 3L, A = 3L), "`true_tox` must have 9 elements (one per combination), not 6.",
    list(A = 1000L, B = 2000L),
    "`n_dose_a` times `n_dose_b` must be at most 1000000 combinations, not 2000000.",
    list(cohort_sizes = c(3L, 0L)),
    "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is 0.",
    list(cohort_sizes = rep(4000L, 3)),
    "`cohort_sizes` must add up to at most 10000 patients, not 12000.",
    list(start_a = 3L), "`start_a` must be a whole number from 1 to 2, not 3.",
    list(start_b = NA_integer_), "`start_b` must be a whole number from 1 to 3, not NA.",
    list(n_earlystop = NA_integer_), "`n_earlystop` must be a whole number, not NA.",
    list(n_hold = NA_integer_), "`n_hold` must be a whole number, not NA.",
    list(random_tiebreak = NA_integer_), "`random_tiebreak` must be a whole number, not NA.",
    list(strict_stop = NA_integer_), "`strict_stop` must be a whole number, not NA.",
    list(lambda_d = NaN), "`lambda_d` must be a finite number, not NaN.",
    list(u11 = 101), "`u11` must be a number between 0 and 100, not 101.",
    list(prior_b = 0), "`prior_b` must be a finite number greater than 0, not 0.",
    list(utility_bench = 1.5), "`utility_bench` must be a number between 0 and 1, not 1.5.",
    list(phi_t = -0.1), "`phi_t` must be a number between 0 and 1, not -0.1.",
    list(phi_e = NA_real_), "`phi_e` must be a number between 0 and 1, not NA.",
    list(cutoff_t = Inf), "`cutoff_t` must be a finite number, not Inf.",
    list(lowest_cutoff_t = NaN), "`lowest_cutoff_t` must be a finite number, not NaN.",
    list(cutoff_e = -Inf), "`cutoff_e` must be a finite number, not -Inf.",
    list(impute_method = NA_integer_), "`impute_method` must be a whole number, not NA.",
    list(pending_as_none = NA_integer_), "`pending_as_none` must be a whole number, not NA.",
    list(tox_window = 0), "`tox_window` must be a finite number greater than 0, not 0.",
    list(eff_window = -2), "`eff_window` must be a finite number greater than 0, not -2.",
    list(accrual_rate = Inf), "`accrual_rate` must be a finite number greater than 0, not Inf.",
    list(accrual_type = NA_integer_), "`accrual_type` must be a whole number, not NA.",
    list(time_model = NA_integer_), "`time_model` must be a whole number, not NA.",
    list(tox_shape = c(1, 1)),
    "`tox_shape` must have 6 elements (one per combination under Weibull event times), not 2.",
    list(eff_scale = c(1, 0, 1, 1, 1, 1)),
    "`eff_scale` must hold finite numbers greater than 0; element 2 is 0.",
    list(min_followed_frac = 1.5), "`min_followed_frac` must be a number between 0 and 1, not 1.5."
  )
  set.seed(2)
  before <- .Random.seed
  for (k in seq(1, length(cases), by = 2)) {
    expect_error(do.call(call_with, cases[[k]]), cases[[k + 1]], fixed = TRUE,
                 label = names(cases[[k]])[1])
  }
  expect_error(tcb12_native_simulate(good, -1L),
               "`n_sims` must be a whole number of at least 0, not -1.", fixed = TRUE)
  # Results too large for one call are refused before anything is allocated.
  expect_error(tcb12_native_simulate(good, .Machine$integer.max),
               "`n_sims` asks for results of", fixed = TRUE)
  expect_identical(.Random.seed, before)
  # Under uniform event times the Weibull vectors are not read and may be empty.
  expect_silent(call_with(time_model = 1L, tox_shape = numeric(0), eff_scale = numeric(0)))
  expect_error(call_with(rho = c(0, 1)), "Expecting a single value")
})

# ---- R API ----

tcb12_design <- function(...) {
  args <- utils::modifyList(list(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                                 n_cohorts = 10, tox_window = 28, eff_window = 56,
                                 accrual_rate = 0.25), list(...))
  do.call(tite_comb_boin12_design, args)
}

test_that("the design takes combination BOIN12's settings and TITE-BOIN12's timing", {
  d <- tcb12_design()
  cb <- comb_boin12_design(0.3, 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 10)
  expect_s3_class(d, c("tite_comb_boin12_design", "dw_design"), exact = TRUE)
  shared <- setdiff(names(cb), "name")
  expect_identical(d[shared], cb[shared])
  expect_identical(d$impute, "conditional")
  expect_identical(d$pending, "followed")
  expect_identical(d$timing, tite_boin12_design(0.3, 0.2, n_cohorts = 10, tox_window = 28,
                                                eff_window = 56, accrual_rate = 0.25)$timing)
  # The signature shows combination BOIN12's own defaults.
  fc <- formals(comb_boin12_design)
  expect_identical(as.list(formals(tite_comb_boin12_design))[names(fc)], as.list(fc))
  d2 <- tcb12_design(u11 = 50, cohort_size = 2, cutoff_tox_lowest = 0.99, impute = "estimate",
                     pending = "none", resp_model = "observed")
  expect_identical(d2$u11, 50)
  expect_identical(d2$cutoff_tox_lowest, 0.99)
  a <- Dosewright:::tite_cb12_native_args(d2)
  expect_identical(a[c("impute_method", "pending_as_none", "lowest_cutoff_t", "phi_t", "phi_e",
                       "resp_source")], list(impute_method = 1L, pending_as_none = 1L,
                                             lowest_cutoff_t = 0.99, phi_t = 0.3, phi_e = 0.2,
                                             resp_source = 1L))
  # Weibull parameters per combination, as grid matrices or vectors.
  w <- list(tox_shape = matrix(1:6, 2), tox_scale = matrix(20, 2, 3), eff_shape = rep(1, 6),
            eff_scale = rep(50, 6))
  expect_identical(tcb12_design(weibull = w)$timing$weibull$tox_shape, as.numeric(1:6))
})

test_that("the constructor names each bad setting", {
  w_bad <- list(tox_shape = rep(1, 4), tox_scale = rep(1, 4), eff_shape = rep(1, 4),
                eff_scale = rep(1, 4))
  cases <- list(
    list(list(tox_window = NULL), "`tox_window` must be given"),
    list(list(eff_window = NULL), "`eff_window` must be given"),
    list(list(accrual_rate = NULL), "`accrual_rate` must be given"),
    list(list(tox_window = 0), "`tox_window` must be a single number greater than 0, not 0"),
    list(list(accrual_dist = "poisson"), "`accrual_dist` must be one of \"exponential\""),
    list(list(min_followed_frac = 2), "`min_followed_frac` must be a single number between 0 and 1"),
    list(list(impute = "mean"), "`impute` must be one of \"conditional\", \"estimate\", not \"mean\""),
    list(list(pending = "zero"), "`pending` must be one of \"followed\", \"none\", not \"zero\""),
    list(list(weibull = w_bad), "`weibull` must give 6 values per parameter \\(one per combination of the 2 x 3 grid"),
    list(list(cutoff_tox = 0.6), "`cutoff_tox` must be above 1 - target = 0.7, or an untried combination is too toxic"),
    list(list(cutoff_tox_lowest = 0.7), "`cutoff_tox_lowest` must be above 1 - target = 0.7"),
    list(list(eff_min = 0.5, cutoff_eff = 0.5), "`cutoff_eff` must be above eff_min = 0.5"),
    list(list(n_dose_a = 0), "`n_dose_a` must be a single whole number from 1 to 100"),
    list(list(start_combo = c(3, 1)), "`start_combo` must be a combination c\\(a, b\\) on the grid"),
    list(list(resp_model = "probit"), "`resp_model` must be one of"),
    list(list(target = 1.2), "`target` must be a single number strictly between 0 and 1")
  )
  for (cs in cases) {
    args <- utils::modifyList(list(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                                   n_cohorts = 10, tox_window = 28, eff_window = 56,
                                   accrual_rate = 0.25), cs[[1]])
    args <- args[!vapply(args, is.null, TRUE)]
    expect_error(do.call(tite_comb_boin12_design, args), cs[[2]])
  }
  expect_error(tcb12_design(windows = 3), "unused argument \\(windows = 3\\)")
})

tcb12_tox <- rbind(c(0.05, 0.10, 0.25), c(0.10, 0.25, 0.45))
tcb12_eff <- rbind(c(0.15, 0.30, 0.45), c(0.30, 0.45, 0.50))

test_that("simulate_oc() summarises selection, allocation, stops and duration over the grid", {
  d <- tcb12_design(resp_model = "observed", accrual_dist = "fixed", min_followed_frac = 0)
  oc <- simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, rho = 0.2, n_sims = 400, seed = 5,
                    keep_trials = TRUE)
  expect_s3_class(oc, c("tite_comb_boin12_oc", "comb_boin12_oc", "dw_grid_oc", "dw_oc"),
                  exact = TRUE)
  tr <- oc$trials
  # Selection per combination from the native selection of the final counts.
  sel <- tr$obd_a + 2L * (tr$obd_b - 1L)
  expect_equal(oc$doses$selected_pct, vapply(1:6, function(i) 100 * mean(sel %in% i), 1))
  expect_equal(unname(Dosewright:::grid_matrix(oc, "Patients_mean")),
               apply(tr$n_pts, c(2, 3), mean))
  expect_identical(is.na(tr$obd_a) & tr$stop_code %in% c(0L, 3L), tr$stop_code %in% c(0L, 3L))
  ov <- oc$overall
  expect_identical(ov$quantity[1:3], c("Sample size", "Duration",
                                       "Time beyond enrolment (suspensions, final follow-up)"))
  expect_equal(ov$mean[2], mean(tr$duration))
  expect_equal(ov$se[2], sd(tr$duration) / 20)
  # Fixed gaps of 4 and no suspension: a trial that treats every cohort spends beyond its gaps
  # only the final follow-up, at most the longer window.
  all_in <- tr$stop_code == 2L
  beyond <- tr$duration - (apply(tr$n_pts, 1, sum) - 1) * 4
  expect_true(all(beyond[all_in] > 0 & beyond[all_in] <= 56 + 1e-9))
  expect_equal(sum(oc$stopping$pct), 100)
  expect_identical(oc$extra$not_converged, 0L)
  # The same seed gives the same trials; the user's stream is left alone.
  set.seed(1)
  u <- runif(1)
  set.seed(1)
  oc2 <- simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, rho = 0.2, n_sims = 400, seed = 5)
  expect_identical(runif(1), u)
  # Without keep_trials only the summaries are kept, the same ones.
  expect_null(oc2$trials)
  for (nm in c("doses", "no_selection", "stopping", "overall")) {
    expect_identical(oc2[[nm]], oc[[nm]], label = nm)
  }
  # The logistic response model selects from the same simulated trials.
  dl <- tcb12_design(accrual_dist = "fixed", min_followed_frac = 0, n_draws = 200)
  ocl <- simulate_oc(dl, tcb12_tox, true_eff = tcb12_eff, rho = 0.2, n_sims = 400, seed = 5,
                     keep_trials = TRUE)
  expect_identical(ocl$trials[c("n_pts", "duration")], oc$trials[c("n_pts", "duration")])
  # Suspension lengthens trials.
  dw <- tcb12_design(resp_model = "observed", accrual_dist = "fixed", min_followed_frac = 1)
  ocw <- simulate_oc(dw, tcb12_tox, true_eff = tcb12_eff, rho = 0.2, n_sims = 400, seed = 5)
  expect_gt(ocw$overall$mean[3], ov$mean[3] + 100)
  pdf(NULL)
  expect_identical(plot(oc), oc)
  dev.off()
})

test_that("simulate_oc() checks its scenario", {
  d <- tcb12_design()
  expect_error(simulate_oc(d, tcb12_tox), "`true_eff` \\(correlated model\\) or")
  expect_error(simulate_oc(d, tcb12_tox[, 1:2], true_eff = tcb12_eff),
               "`true_tox` must have 2 rows \\(levels of drug A\\) and 3 columns")
  expect_error(simulate_oc(d, replace(tcb12_tox, 3, 1.2), true_eff = tcb12_eff),
               "`true_tox` must hold probabilities in \\[0, 1\\], but the combination \\(1, 2\\)")
  expect_error(simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, true_eff_tox = tcb12_eff),
               "not both")
  expect_error(simulate_oc(d, tcb12_tox, true_eff_tox = tcb12_eff),
               "needs both `true_eff_tox` and `true_eff_no_tox`")
  expect_error(simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, rho = 2), "`rho` must be")
  expect_error(simulate_oc(d, tcb12_tox, true_eff = replace(tcb12_eff, 6, 1), n_sims = 10),
               "`true_eff\\[6\\]` must be below 1 with Weibull event times")
  expect_error(simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, nsims = 10),
               "Unknown argument `nsims` in simulate_oc\\(\\)")
  expect_error(simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, n_sims = -1), "`n_sims`")
})

test_that("select_obd() selects as combination BOIN12 once every outcome is known", {
  d <- tcb12_design()
  cb <- comb_boin12_design(0.3, 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 10)
  counts <- list(n_pts = rbind(c(3, 6, 6), c(3, 9, 3)), n_tox = rbind(c(0, 1, 2), c(0, 2, 2)),
                 n_resp = rbind(c(0, 2, 3), c(1, 4, 2)))
  got <- do.call(select_obd, c(list(d), counts))
  want <- do.call(select_obd, c(list(cb), counts))
  expect_identical(got$design_name, "TITE combination BOIN12")
  got$design_name <- want$design_name
  expect_identical(got, want)
  expect_error(do.call(select_obd, c(list(d), counts, list(extra = 1))),
               "Unknown argument `extra` in select_obd\\(\\)")
  expect_error(select_obd(d, n_pts = counts$n_pts, n_tox = counts$n_pts + 1,
                          n_resp = counts$n_resp), "`n_tox` must not exceed `n_pts`")
})

# A running trial on the 2 x 3 grid: (1, 1) fully followed with two responses; (1, 2) with one
# patient fully assessed, one with a DLT at day 60 and a response pending, one pending for both.
tcb12_trial <- list(level_a = c(1, 1, 1, 1, 1, 1), level_b = c(1, 1, 1, 2, 2, 2),
                    entry = c(0, 4, 9, 40, 47, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
                    eff_time = c(30, NA, 50, NA, 75, NA))

tcb12_next <- function(design, now, trial = tcb12_trial, ...) {
  next_dose(design, now = now, level_a = trial$level_a, level_b = trial$level_b,
            entry = trial$entry, tox_time = trial$tox_time, eff_time = trial$eff_time, ...)
}

test_that("next_dose() decides from the pending-outcome rules and the grid rule", {
  d <- tcb12_design()
  # At day 80 one of three patients at (1, 2) is fully assessed: accrual is suspended until the
  # next outcome there (day 83, the third patient's DLT window).
  r <- tcb12_next(d, 80)
  expect_s3_class(r, c("tite_comb_boin12_next_dose", "dw_next_dose"))
  expect_identical(r$decision, "suspend")
  expect_identical(r$next_dose, NA_integer_)
  expect_identical(r$wait_until, 83)
  expect_identical(r$current, c(1L, 2L))
  # At day 100 two of three are: the decision, from the summaries of the reference model.
  r <- tcb12_next(d, 100)
  a <- Dosewright:::tite_cb12_native_args(d)
  tox <- !is.na(tcb12_trial$tox_time)
  eff <- !is.na(tcb12_trial$eff_time)
  pts <- list(dose = as.integer(tcb12_trial$level_a + 2 * (tcb12_trial$level_b - 1)),
              entry = tcb12_trial$entry,
              tox_time = ifelse(tox, tcb12_trial$tox_time, tcb12_trial$entry + 28),
              eff_time = ifelse(eff, tcb12_trial$eff_time, tcb12_trial$entry + 56),
              tox = tox, eff = eff)
  im <- tb12_ref_interim(pts, 100, 6, 28, 56, a)
  fu <- tcb12_ref_followup(pts, 100, 6, 28, 56)
  expect_identical(r$estimates$desirability, im$desirability)
  expect_identical(r$estimates$quasi_events, im$quasi_events)
  expect_identical(r$followup$n_assessed, c(3L, 0L, 2L, 0L, 0L, 0L))
  expect_equal(r$followup$resp_pending, c(0, 0, 45 / 56, 0, 0, 0))
  expect_identical(r$estimates$dlt_rate, c(im$pi_tox[1], NA, im$pi_tox[3], NA, NA, NA))
  expect_identical(r$rate, im$pi_tox[3])
  adm <- Dosewright:::tite_cb12_admissible(fu, 2, 3, a)
  expect_identical(r$estimates$admissible, adm$admissible)
  expect_equal(r$estimates$p_toxic[3], stats::pbeta(0.3, 1 + 1, (2 + 0) + 1, lower.tail = FALSE))
  rules <- c(list(A = 2L, B = 3L), d[c("lambda_e", "lambda_d", "n_hold", "n_earlystop",
                                       "earlystop_regardless", "random_tiebreak", "strict_stop")])
  dec <- Dosewright:::cb12_next_combination(rules, 3L, im$n, im$pi_tox[3], adm$admissible,
                                            im$desirability)
  nc <- c((dec$next_combo - 1L) %% 2L + 1L, (dec$next_combo - 1L) %/% 2L + 1L)
  expect_identical(r$next_dose, as.integer(nc))
  expect_identical(r$branch, dec$branch)
  # Pending outcomes counted as none: the DLT rate of the decision is the known DLTs over every
  # patient at the combination, 1 / 3, and the elimination rule's second shape counts the
  # pending patient in full.
  dn <- tcb12_design(pending = "none", min_followed_frac = 0)
  at62 <- utils::modifyList(tcb12_trial, list(eff_time = c(30, NA, 50, NA, NA, NA)))
  r <- tcb12_next(dn, 62, trial = at62)
  expect_identical(r$rate, 1 / 3)
  expect_identical(r$estimates$p_toxic[3],
                   stats::pbeta(0.3, 1 + 1, (3 - 1) + 1, lower.tail = FALSE))
  # Counted by their followed shares, the two pending patients (15 and 7 days of 28) weigh less.
  expect_equal(tcb12_next(tcb12_design(min_followed_frac = 0), 62, trial = at62)$rate,
               1 / (1 + 22 / 28))
  # Every patient at the current combination pending: with pending counted as none the rate is 0.
  early <- list(level_a = c(1, 1, 1), level_b = c(1, 1, 1), entry = c(0, 1, 2),
                tox_time = c(NA, NA, NA), eff_time = c(NA, NA, NA))
  expect_identical(tcb12_next(dn, 5, trial = early)$rate, 0)
  # No admissible combination: three DLTs of three at (1, 1) make every combination too toxic.
  tr <- list(level_a = c(1, 1, 1), level_b = c(1, 1, 1), entry = c(0, 1, 2),
             tox_time = c(5, 6, 7), eff_time = rep(NA, 3))
  r <- tcb12_next(d, 60, trial = tr)
  expect_identical(r$decision, "stop")
  expect_identical(r$stop_code, 0L)
  expect_false(any(r$estimates$admissible))
  # Once the design's sample size is enrolled the answer says so and keeps the rule's decision
  # for these data; a suspension of accrual becomes the end of the trial.
  small <- tcb12_design(n_cohorts = 2)
  r <- tcb12_next(small, 120)
  expect_identical(r[c("decision", "next_dose")], tcb12_next(d, 120)[c("decision", "next_dose")])
  expect_true(r$sample_size_reached)
  r <- tcb12_next(small, 80)
  expect_true(r$sample_size_reached)
  expect_identical(r$decision, "stop")
  expect_identical(r$rule$decision, "suspend")
})

test_that("next_dose() refuses per-patient data that contradict themselves", {
  d <- tcb12_design()
  bad <- function(...) tcb12_next(d, 100, trial = utils::modifyList(tcb12_trial, list(...)))
  expect_error(bad(level_a = c(1, 1, 1, 1, 1, 3)),
               "`level_a\\[6\\]` must be a level of drug A from 1 to 2, not 3")
  expect_error(bad(level_b = c(1, 1, 1, 2, 2, 0)),
               "`level_b\\[6\\]` must be a level of drug B from 1 to 3, not 0")
  expect_error(bad(level_a = c(1, 1, 1, 1, 1, 1.5)),
               "`level_a` must be a vector of drug A levels, one per enrolled patient")
  expect_error(bad(level_b = c(1, 1, 2)), "`level_b` must be a vector of drug B levels, one per enrolled patient \\(6, as `level_a`\\)")
  expect_error(bad(eff_time = c(30, NA, 50, NA, 105, NA)),
               "`eff_time\\[5\\]` \\(105\\) is after `now` \\(100\\)")
  expect_error(bad(tox_time = c(NA, NA, NA, 30, NA, NA)),
               "`tox_time\\[4\\]` \\(30\\) is before the patient's `entry` \\(40\\)")
  expect_error(bad(tox_time = c(NA, NA, NA, 69, NA, NA)),
               "`tox_time\\[4\\]` \\(69\\) is more than `tox_window` \\(28\\) after")
  expect_error(bad(entry = c(0, 4, 9, 40, 47, 101)),
               "`entry\\[6\\]` \\(101\\) is after `now` \\(100\\): the patient is not enrolled")
  expect_error(bad(entry = c(0, 4, 9, 40, 47)), "`entry` must be a vector of 6 finite")
  expect_error(tcb12_next(d, 100, current = c(2, 2)),
               "`current` \\(combination \\(2, 2\\)\\) must be a combination that has treated")
  expect_error(tcb12_next(d, 100, current = c(3, 1)), "`current` must be a combination c\\(a, b\\)")
  expect_error(tcb12_next(d, NA), "`now` must be a single number")
  expect_error(tcb12_next(d, 100, dose = 2), "Unknown argument `dose` in next_dose\\(\\)")
})

test_that("design, operating characteristics and decisions print as protocols show them", {
  d <- tcb12_design(n_cohorts = 4, cutoff_tox_lowest = 0.99, resp_model = "observed")
  expect_snapshot(print(d))
  expect_snapshot(print(simulate_oc(d, tcb12_tox, true_eff = tcb12_eff, n_sims = 100,
                                    seed = 2)))
  expect_snapshot(print(tcb12_next(tcb12_design(), 100)))
  expect_snapshot(print(tcb12_next(tcb12_design(), 80)))
})
