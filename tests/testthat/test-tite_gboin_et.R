# TITE-gBOIN-ET: the trial engine against the reference model of helper-tite_gboin_et.R (timing,
# grades, waiting, pending outcomes, decisions), its edge cases and argument checks, and the R
# API.

# Category probabilities of one outcome for N doses and G categories, with a dose without events
# and some categories empty.
tge_random_prob <- function(N, G) {
  p <- matrix(rexp(N * G), N, G)
  p[runif(N * G) < 0.15] <- 0
  p[, 1] <- p[, 1] + 0.2
  p <- p / rowSums(p)
  p[sample.int(N, 1), ] <- c(1, rep(0, G - 1))
  p
}

# A routine configuration with random grades, scores, boundaries, elimination settings and
# timing, so that every decision, tie, elimination and stop occurs, with every accrual type and
# both event-time models, waiting and pending grades.
tge_random_cfg <- function() {
  N <- sample(1:5, 1)
  GT <- sample(2:5, 1)
  GE <- sample(2:5, 1)
  score <- function(G) {
    s <- round(runif(G, 0, 2), 1)
    s[1] <- sample(c(0, 0, 0.1), 1)
    if (max(s) == 0) s[G] <- 1
    s
  }
  lam <- sort(runif(2, 0.05, 0.6))
  tm <- sample(c(0L, 1L), 1)
  weib <- function() if (tm == 1) numeric(0) else runif(N, 0.5, 3)
  tp <- tge_random_prob(N, GT)
  tp[sample.int(N, 1), ] <- c(0, rep(1, GT - 1)) / (GT - 1)  # a toxicity certain in the window
  list(tox_prob = Dosewright:::gboin_et_exceedance(tp),
       eff_prob = Dosewright:::gboin_et_exceedance(tge_random_prob(N, GE)),
       tox_scores = score(GT), eff_scores = score(GE), rho = sample(c(0, 0, 0.5, -0.7), 1),
       cohort_sizes = as.integer(sample(1:3, sample(1:6, 1), replace = TRUE)),
       start_dose = sample.int(N, 1), n_stop = sample(c(2L, 4L, 100L), 1),
       lambda_e = lam[1], lambda_d = lam[2], eta_e = runif(1, 0.1, 0.6),
       tox_elim_rate = runif(1, 0.2, 0.4), eff_lower_limit = runif(1, 0.2, 0.5),
       cutoff_eli = sample(c(0.95, 0.8, 0.7), 1), cutoff_futility = sample(c(0.9, 0.7, 0.6), 1),
       relaxed_elimination = sample(c(0L, 0L, 1L, 2L), 1),
       tox_window = sample(c(1, 3), 1), eff_window = sample(c(1, 2, 4), 1),
       accrual_rate = sample(c(0.5, 1, 3), 1), accrual_type = sample(c(1L, 2L, 3L, 7L), 1),
       time_model = tm, tox_shape = weib(), tox_scale = weib() * 2, eff_shape = weib(),
       eff_scale = weib() * 2, min_followed_frac = sample(c(0, 0.3, 0.5, 1), 1))
}

test_that("the engine follows the reference model over random configurations", {
  tge_ref_reset_hits()
  set.seed(5808)
  cfgs <- replicate(40, tge_random_cfg(), simplify = FALSE)
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    codes <- c(codes, expect_tge_matches_reference(cfgs[[k]], 15, 300 + k)$native$stop_code)
  }
  expect_setequal(unique(codes), 0:4)
  expect_true(all(c("never", "waited", "pending", "pending_event", "tie2", "tie3", "code0",
                    "code1", "code2", "code3", "inadmissible") %in% ls(tge_ref_hits)))
  # The configurations cover every accrual type, both event-time models and both correlations.
  got <- function(f) unique(vapply(cfgs, f, 0))
  expect_setequal(got(function(x) x$accrual_type), c(1, 2, 3, 7))
  expect_setequal(got(function(x) x$time_model), 0:1)
  expect_true(all(c(2, 5) %in% got(function(x) nrow(x$tox_prob))))
})

# Scenarios for designs: four toxicity grades and four response categories.
tge_tox_p <- rbind(c(0.85, 0.10, 0.04, 0.01), c(0.70, 0.18, 0.09, 0.03),
                   c(0.55, 0.25, 0.14, 0.06), c(0.40, 0.30, 0.20, 0.10))
tge_eff_p <- rbind(c(0.60, 0.30, 0.08, 0.02), c(0.40, 0.35, 0.20, 0.05),
                   c(0.25, 0.35, 0.30, 0.10), c(0.20, 0.35, 0.33, 0.12))
tge_design <- function(...) {
  args <- utils::modifyList(list(target_tox = 0.3, target_eff = 0.5,
                                 tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
                                 n_cohorts = 6, tox_window = 30, eff_window = 60,
                                 accrual_rate = 0.2), list(...))
  do.call(tite_gboin_et_design, args)
}

test_that("simulate_oc runs the engine and gBOIN-ET's selection as the reference model does", {
  w <- list(tox_shape = c(1, 2, 0.7, 1), tox_scale = c(80, 40, 20, 15),
            eff_shape = c(1.5, 1, 2, 1), eff_scale = c(90, 50, 40, 30))
  implied <- function(sh, sc, W) 1 - exp(-(W / sc)^sh)
  # Scenarios whose probability of any event matches the given Weibull times.
  with_any <- function(p, any) cbind(1 - any, p[, -1] / rowSums(p[, -1]) * any)
  cases <- list(
    list(d = tge_design(obd_method = "utility_weighted"), rho = 0.3),
    list(d = tge_design(eff_model = "fractional_polynomial", start_dose = 2, n_stop = 9,
                        relaxed_elimination = TRUE, accrual_dist = "uniform",
                        event_time_dist = "uniform", min_followed_frac = 0.5), rho = 0),
    list(d = tge_design(cutoff_tox = 0.8, accrual_dist = "fixed", late_tox_frac = 0.8,
                        late_eff_frac = 0.2, min_followed_frac = 1), rho = -0.5,
         tox = tge_tox_p[c(2, 3, 4, 4), ]),
    list(d = tge_design(obd_method = "utility_scoring", weibull = w, min_followed_frac = 0.3),
         rho = 0, tox = with_any(tge_tox_p, implied(w$tox_shape, w$tox_scale, 30)),
         eff = with_any(tge_eff_p, implied(w$eff_shape, w$eff_scale, 60)))
  )
  for (cs in cases) {
    tox <- if (is.null(cs$tox)) tge_tox_p else cs$tox
    eff <- if (is.null(cs$eff)) tge_eff_p else cs$eff
    oc <- simulate_oc(cs$d, tox_prob = tox, eff_prob = eff, rho = cs$rho, n_sims = 80,
                      seed = 23, progress = FALSE, keep_trials = TRUE)
    expect_s3_class(oc, c("tite_gboin_et_oc", "dw_oc"))
    set.seed(23)
    ref <- tge_ref_simulate(tge_design_cfg(cs$d, tox, eff, cs$rho), 80)
    expect_identical(oc$trials[setdiff(names(ref), "duration")],
                     ref[setdiff(names(ref), "duration")])
    expect_equal(oc$trials$duration, ref$duration, tolerance = 1e-12)
    # gBOIN-ET's selection (its own reference model) on the grades known at the last decision.
    d <- cs$d
    sel <- get_sel(match(d$obd_method, Dosewright:::boin_et_obd_methods) - 1L,
                   eff_model = if (d$eff_model == "observed") 0L else 1L,
                   min_n_obd = d$min_n_obd, tox_elim_rate = d$target_tox,
                   eff_lower_limit = d$eff_lower, cutoff_eli = d$cutoff_tox,
                   cutoff_futility = d$cutoff_eff,
                   relaxed_elimination = as.integer(d$relaxed_elimination),
                   target = d$target_tox, tox_penalty_threshold = d$tox_penalty_threshold,
                   tox_low = d$tox_low, tox_high = d$tox_high, eff_low = d$eff_low,
                   eff_high = d$eff_high)
    e <- ref$resp_sum / pmax(ref$n_pts, 1)
    rs <- get_ref_select(ref$n_pts, ref$tox_sum, ref$resp_sum, e, ref$stop_code %in% 0:1, sel)
    expect_identical(oc$trials$obd, ifelse(rs$obd > 0L, rs$obd, NA_integer_))
    expect_equal(oc$doses$selected_pct, 100 * tabulate(rs$obd, 4) / 80)
    expect_equal(oc$doses$`Tox score_mean`, colMeans(ref$tox_sum))
    expect_equal(oc$overall$mean[oc$overall$quantity == "Duration"], mean(ref$duration))
  }
  # Without waiting and with fixed gaps the waiting time is zero up to rounding.
  d0 <- tge_design(accrual_dist = "fixed")
  oc0 <- simulate_oc(d0, tge_tox_p, tge_eff_p, n_sims = 40, seed = 2, progress = FALSE)
  expect_equal(oc0$overall$mean[oc0$overall$quantity == "Waiting time"], 0, tolerance = 1e-9)
  expect_equal(oc0$doses$`True eff score`, as.vector(tge_eff_p %*% (c(0, 0.25, 1, 3) / 3)))
})

test_that("simulate_oc is reproducible, leaves the caller's stream and runs in chunks", {
  d <- tge_design(accrual_dist = "uniform", event_time_dist = "uniform")
  tp <- tge_tox_p[1:3, ]
  ep <- tge_eff_p[1:3, ]
  # Two chunks: the engine draws from R's stream only, so the second continues the first.
  n <- Dosewright:::dw_stream_chunk_size(3 * 4) + 200L
  set.seed(9)
  before <- .Random.seed
  oc <- simulate_oc(d, tp, ep, rho = 0.4, n_sims = n, seed = 5, progress = FALSE,
                    keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  set.seed(5)
  one <- tge_native_simulate(tge_design_cfg(d, tp, ep, 0.4), n)
  for (nm in names(one)) expect_identical(oc$trials[[nm]], one[[nm]])
  # The summaries without the per-trial results are those of the same trials.
  lean <- simulate_oc(d, tp, ep, rho = 0.4, n_sims = n, seed = 5, progress = FALSE)
  expect_null(lean$trials)
  expect_identical(lean$doses$selected_pct, oc$doses$selected_pct)
  expect_equal(lean$doses$Patients_mean, colMeans(one$n_pts))
  expect_equal(lean$overall$mean[lean$overall$quantity == "Duration"], mean(one$duration))
  expect_equal(unname(lean$extra$tox_by_dose), unname(apply(one$n_tox_cat, 2:3, mean)))
  expect_error(simulate_oc(d, tp, ep, n_sims = 5, keep_trials = NA), "`keep_trials` must be",
               class = "dw_error")
})

test_that("with two categories scored 0 and 1 the engine is TITE-BOIN-ET on posterior tables", {
  # TITE-BOIN-ET's engine, given tables holding gBOIN-ET's posterior tests at whole counts, runs
  # the same trials from the same uniforms (two per patient) and the same times.
  n_max <- 15L
  t <- n_max + 1L
  rules <- list(tox_elim_rate = 0.3, eff_lower_limit = 0.35, cutoff_eli = 0.9,
                cutoff_futility = 0.8)
  x <- rep(0:n_max, times = t)
  n <- rep(0:n_max, each = t)
  real <- x <= n
  tox_ok <- eff_ok <- rep(1L, t * t)
  tox_ok[real] <- as.integer(Dosewright:::gboin_et_tox_ok(rules, n[real], x[real]))
  eff_ok[real] <- as.integer(Dosewright:::gboin_et_eff_ok(rules, n[real], x[real]))
  p_tox <- c(0.05, 0.15, 0.3, 0.45)
  p_eff <- c(0.2, 0.35, 0.5, 0.5)
  cohorts <- rep(3L, 5)
  for (case in list(list(rho = 0, relaxed = 0L, tm = 1L, acc = 1L, wait = 0),
                    list(rho = 0.4, relaxed = 1L, tm = 0L, acc = 3L, wait = 0.5))) {
    weib <- if (case$tm == 1L) numeric(0) else c(1, 1.5, 2, 0.8)
    set.seed(41)
    tb <- Dosewright:::tite_boin_et_simulate_cpp(
      300L, p_tox, p_eff, case$rho, cohorts, 1L, 100L, tox_ok, eff_ok, n_max, case$relaxed,
      0.15, 0.36, 0.45, 2, 3, 1, case$acc, case$tm, weib, weib * 2, weib, weib * 3, case$wait)
    tb_state <- .Random.seed
    cfg <- c(rules, list(tox_prob = rbind(1, p_tox), eff_prob = rbind(1, p_eff),
                         tox_scores = c(0, 1), eff_scores = c(0, 1), rho = case$rho,
                         cohort_sizes = cohorts, start_dose = 1L, n_stop = 100L,
                         lambda_e = 0.15, lambda_d = 0.36, eta_e = 0.45,
                         relaxed_elimination = case$relaxed, tox_window = 2, eff_window = 3,
                         accrual_rate = 1, accrual_type = case$acc, time_model = case$tm,
                         tox_shape = weib, tox_scale = weib * 2, eff_shape = weib,
                         eff_scale = weib * 3, min_followed_frac = case$wait))
    set.seed(41)
    g <- tge_native_simulate(cfg, 300L)
    expect_identical(.Random.seed, tb_state)
    expect_identical(g$n_pts, tb$n_pts)
    expect_identical(g$tox_sum, matrix(as.double(tb$n_tox), 300))
    expect_identical(g$resp_sum, matrix(as.double(tb$n_resp), 300))
    expect_identical(g$n_tox_cat[, , 2], tb$n_tox)
    expect_identical(g$n_resp_cat[, , 1] + g$n_resp_cat[, , 2], tb$n_pts)
    expect_identical(g$stop_code, tb$stop_code)
    expect_identical(g$duration, tb$duration)
    expect_true(length(unique(tb$stop_code)) >= 2)
  }
})

# Two doses, fixed gaps of 1, uniform event times: no toxicity can occur (known one window of 10
# after arrival), a response is certain within a window of 1. No dose is ever eliminated. The
# category-0 toxicity score 0.1 makes every pending patient add 0.1 to the toxicity score.
tge_fixed_cfg <- function(...) {
  cfg <- list(tox_prob = rbind(1, c(0, 0)), eff_prob = rbind(1, c(1, 1)),
              tox_scores = c(0.1, 1), eff_scores = c(0, 1), rho = 0, cohort_sizes = rep(3L, 3),
              start_dose = 2L, n_stop = 100L, lambda_e = 0, lambda_d = 0.2, eta_e = 0,
              tox_elim_rate = 0.3, eff_lower_limit = 0.3, cutoff_eli = 1, cutoff_futility = 1,
              relaxed_elimination = 0L, tox_window = 10, eff_window = 1, accrual_rate = 1,
              accrual_type = 2L, time_model = 1L, tox_shape = numeric(0), tox_scale = numeric(0),
              eff_shape = numeric(0), eff_scale = numeric(0), min_followed_frac = 0)
  utils::modifyList(cfg, list(...))
}

test_that("pending grades count in category 0 and by their followed share; exact times", {
  # First cohort at dose 2 (arrivals 0, 1, 2), decided at 3: three pending patients add 0.3 to
  # the toxicity score but only 0.3 + 0.2 + 0.1 of the window, so the estimate 0.5 reaches
  # lambda_d = 0.2: de-escalate (counted in full they would give 0.1 and stay). At dose 1 the
  # same again: de-escalation below dose 1 keeps dose 1. After the last cohort (arrivals 6, 7,
  # 8) the trial decides at 8 + 10 with every grade known.
  set.seed(3)
  r <- tge_native_simulate(tge_fixed_cfg(), 4L)
  after <- .Random.seed
  set.seed(3)
  invisible(runif(2 * 9 * 4))
  expect_identical(after, .Random.seed)  # two uniforms per patient, none for fixed gaps
  expect_identical(r$n_pts, matrix(c(6L, 3L), 4, 2, byrow = TRUE))
  expect_identical(r$duration, rep(18, 4))
  expect_identical(r$stop_code, rep(3L, 4))
  expect_identical(r$n_tox_cat[, , 1], r$n_pts)
  expect_identical(r$n_resp_cat[, , 2], r$n_pts)
  expect_equal(r$tox_sum, r$n_pts * 0.1)
  # Stopped by n_stop after the second cohort, at 6: the grades still pending (all toxicity
  # grades) are reported in category 0 with its score; the responses are known.
  s <- tge_native_simulate(tge_fixed_cfg(n_stop = 3L, start_dose = 1L), 2L)
  expect_identical(s$stop_code, c(2L, 2L))
  expect_identical(s$cohorts_used, c(1L, 1L))
  expect_identical(s$duration, c(3, 3))
  expect_identical(s$n_tox_cat[, 1, ], matrix(c(3L, 0L), 2, 2, byrow = TRUE))
  expect_equal(s$tox_sum[, 1], c(0.3, 0.3))
  # Waiting for every patient at the current dose: the estimates are the observed normalized
  # score rates (0.1 < lambda_d), so the trial stays at dose 2; the cohorts start at 12 and 24.
  w <- tge_native_simulate(tge_fixed_cfg(min_followed_frac = 1), 2L)
  expect_identical(w$n_pts, matrix(c(0L, 9L), 2, 2, byrow = TRUE))
  expect_identical(w$duration, c(36, 36))
  # No cohorts: nothing drawn, an empty trial; no trials: results of the right shape.
  set.seed(1)
  before <- .Random.seed
  e <- tge_native_simulate(tge_fixed_cfg(cohort_sizes = integer(0)), 3L)
  expect_identical(.Random.seed, before)
  expect_true(all(e$n_pts == 0L) && all(e$cohorts_used == 0L) && all(e$stop_code == 3L))
  expect_identical(e$duration, c(0, 0, 0))
  z <- tge_native_simulate(tge_fixed_cfg(), 0L)
  expect_named(z, c("n_pts", "tox_sum", "resp_sum", "n_tox_cat", "n_resp_cat", "cohorts_used",
                    "stop_code", "duration"))
  expect_identical(dim(z$n_tox_cat), c(0L, 2L, 2L))
  expect_identical(z$duration, numeric(0))
})

test_that("direct calls with bad arguments stop with a clear error before drawing", {
  good <- tge_fixed_cfg(time_model = 0L, tox_shape = c(1, 1), tox_scale = c(5, 5),
                        eff_shape = c(1, 2), eff_scale = c(2, 2))
  call_with <- function(..., n_sims = 2L) {
    tge_native_simulate(utils::modifyList(good, list(...)), n_sims)
  }
  expect_silent(call_with())
  cases <- list(
    list(list(n_sims = -1L), "`n_sims` must be a whole number of at least 0, not -1."),
    list(list(tox_scores = c(0, 1, 2)),
         "`tox_prob` must have one row per toxicity category (3, the length of `tox_scores`), not 2."),
    list(list(eff_scores = c(0, 0)), "`eff_scores` must have a positive largest score"),
    list(list(tox_prob = rbind(1, c(0, 1.5))),
         "`tox_prob` must hold probabilities in [0, 1]; element (2, 2) is 1.5."),
    list(list(eff_prob = matrix(1, 2, 3)), "`eff_prob` must have one column per dose like"),
    list(list(rho = 2), "`rho` must be a number between -1 and 1, not 2."),
    list(list(cohort_sizes = c(3L, 0L)),
         "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is 0."),
    list(list(start_dose = 3L), "`start_dose` must be a whole number from 1 to 2, not 3."),
    list(list(n_stop = NA_integer_), "`n_stop` must be a whole number of at least 1, not NA."),
    list(list(lambda_d = -0.1), "`lambda_d` must be a finite number in (0, 1], not -0.1."),
    list(list(cutoff_futility = 1.5), "`cutoff_futility` must be a number between 0 and 1, not 1.5."),
    list(list(relaxed_elimination = NA_integer_), "`relaxed_elimination` must be a whole number, not NA."),
    list(list(tox_window = 0), "`tox_window` must be a finite number greater than 0, not 0."),
    list(list(eff_window = Inf), "`eff_window` must be a finite number greater than 0, not Inf."),
    list(list(accrual_rate = NaN), "`accrual_rate` must be a finite number greater than 0, not NaN."),
    list(list(accrual_type = NA_integer_), "`accrual_type` must be a whole number, not NA."),
    list(list(time_model = NA_integer_), "`time_model` must be a whole number, not NA."),
    list(list(tox_shape = 1), "`tox_shape` must have 2 elements (one per dose under Weibull event times), not 1."),
    list(list(eff_scale = c(1, -1)), "`eff_scale` must hold finite numbers greater than 0; element 2 is -1."),
    list(list(min_followed_frac = 1.5),
         "`min_followed_frac` must be a number between 0 and 1, not 1.5."),
    list(list(n_sims = .Machine$integer.max), "`n_sims` asks for results of"),
    # A trial that could grow past 10000 patients (and run for hours) is refused at once.
    list(list(cohort_sizes = rep(1L, 10001)),
         "`cohort_sizes` must add up to at most 10000 patients, not 10001.")
  )
  set.seed(2)
  before <- .Random.seed
  for (cs in cases) expect_error(do.call(call_with, cs[[1]]), cs[[2]], fixed = TRUE)
  expect_identical(.Random.seed, before)
  expect_error(call_with(rho = c(0, 1)), "Expecting a single value")
  expect_error(call_with(tox_prob = c(1, 0)), "Not a matrix")
  # Under uniform event times the Weibull vectors are not read and may be empty.
  expect_silent(call_with(time_model = 1L, tox_shape = numeric(0), eff_scale = numeric(0)))
})

# ---- R API ----

test_that("the design adds TITE-BOIN-ET's timing to gBOIN-ET's settings", {
  d <- tge_design(cutoff_tox = 0.9, min_followed_frac = 0.5, accrual_dist = "fixed")
  g <- gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
                       n_cohorts = 6, cutoff_tox = 0.9)
  expect_s3_class(d, c("tite_gboin_et_design", "dw_design"), exact = TRUE)
  same <- setdiff(names(g), "name")
  expect_identical(unclass(d)[same], unclass(g)[same])
  expect_identical(d$name, "TITE-gBOIN-ET")
  expect_identical(d$timing[c("tox_window", "eff_window", "accrual_type", "time_model",
                              "min_followed_frac")],
                   list(tox_window = 30, eff_window = 60, accrual_type = 2L, time_model = 0L,
                        min_followed_frac = 0.5))
  # gBOIN-ET's defaults derived from the targets, and its messages, apply unchanged.
  expect_error(tge_design(target_tox = 0.8),
               "`target_tox` must be below 0.714 when `tox_upper` is left at its default",
               fixed = TRUE)
  expect_error(tge_design(tox_low = 0.5), "`tox_low` must be below `tox_high`, which defaults")
  cols <- function(x) unclass(x)[names(x)]
  expect_identical(cols(decision_table(d, n_max = 6)), cols(decision_table(g, n_max = 6)))
  expect_output(print(decision_table(d, n_max = 6)), "TITE-gBOIN-ET decision table")
})

test_that("the design and the scenario are validated", {
  bad <- list(
    list(list(tox_scores = c(0, -1)), "`tox_scores` must be a numeric vector of at least 2"),
    list(list(cutoff_eff = 2), "`cutoff_eff` must be a single number strictly between 0 and 1"),
    list(list(tox_window = "30"), "`tox_window` must be a single number greater than 0"),
    list(list(eff_window = -1), "`eff_window` must be a single number greater than 0"),
    list(list(accrual_rate = 0), "`accrual_rate` must be a single number greater than 0"),
    list(list(accrual_dist = "poisson"), "`accrual_dist` must be one of"),
    list(list(event_time_dist = "gamma"), "`event_time_dist` must be one of"),
    list(list(late_tox_frac = 1), "`late_tox_frac` must be a single number"),
    list(list(min_followed_frac = 1.5), "`min_followed_frac` must be a single number between 0"),
    list(list(weibull = list(tox_shape = 1)), "`weibull` must be a list or data frame"),
    list(list(weibull = list(tox_shape = 1, tox_scale = 1, eff_shape = 1, eff_scale = 1),
              start_dose = 2), "`start_dose` (2) must be one of the 1 dose of the `weibull`")
  )
  for (cs in bad) {
    expect_error(do.call(tge_design, cs[[1]]), cs[[2]], fixed = TRUE, class = "dw_error")
  }
  expect_error(tite_gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), 5, accrual_rate = 1),
               "`tox_window` must be given", class = "dw_error")
  expect_error(tite_gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), 5, tox_window = 1),
               "`accrual_rate` must be given", class = "dw_error")

  d <- tge_design()
  tp <- tge_tox_p[1:2, ]
  ep <- tge_eff_p[1:2, ]
  bad_sim <- list(
    list(quote(simulate_oc(d, tp[, 1:3], ep)),
         "`tox_prob` must have 4 columns (one per toxicity category of `tox_scores`), not 3."),
    list(quote(simulate_oc(d, tp, ep + 0.1)), "Each row of `eff_prob` must sum to 1"),
    list(quote(simulate_oc(d, tp, ep[1, , drop = FALSE])),
         "`eff_prob` must have one row per dose like `tox_prob` (2), not 1."),
    list(quote(simulate_oc(d, tp, ep, rho = -2)), "`rho` must be a single number between -1"),
    list(quote(simulate_oc(d, tp, ep, n_sims = 1.5)), "`n_sims` must be"),
    list(quote(simulate_oc(d, tp, ep, true_tox = 1)), "Unknown argument `true_tox`"),
    list(quote(simulate_oc(tge_design(start_dose = 3), tp, ep)),
         "`start_dose` of the design (3) must be one of the 2 doses of `tox_prob`."),
    list(quote(simulate_oc(d, rbind(tp[1, ], c(0, 0.5, 0.3, 0.2)), ep)),
         paste0("The probability of any toxicity at dose 2 (1 - `tox_prob[2, 1]`) must be below ",
                "1 with Weibull event times derived from the late-onset share"))
  )
  for (cs in bad_sim) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, class = "dw_error")
  # Given Weibull times fix each dose's probability of an event within the window.
  w <- list(tox_shape = c(1, 1), tox_scale = c(60, 40), eff_shape = c(1, 2),
            eff_scale = c(80, 70))
  dw <- tge_design(weibull = w)
  any_t <- 1 - exp(-(30 / w$tox_scale)^w$tox_shape)
  any_e <- 1 - exp(-(60 / w$eff_scale)^w$eff_shape)
  fit <- function(p, any) cbind(1 - any, p[, -1] / rowSums(p[, -1]) * any)
  expect_s3_class(simulate_oc(dw, fit(tp, any_t), fit(ep, any_e), n_sims = 5, seed = 1,
                              progress = FALSE), "dw_oc")
  expect_error(simulate_oc(dw, fit(tp, c(any_t[1], 0.2)), fit(ep, any_e)),
               paste0("The probability of any toxicity at dose 2 (1 - `tox_prob[2, 1]`) must be 0 ",
                      "(no event) or 0.5276334"), fixed = TRUE)
  expect_error(simulate_oc(dw, tge_tox_p[1:3, ], tge_eff_p[1:3, ]),
               "The design's `weibull` parameters are for 2 doses, but `tox_prob` has 3 rows",
               fixed = TRUE)
  # Uniform event times accept a toxicity certain within the window.
  du <- tge_design(event_time_dist = "uniform")
  oc <- simulate_oc(du, rbind(c(0, 0, 0, 1), c(0, 0, 0, 1)), ep, n_sims = 10, seed = 1,
                    progress = FALSE, keep_trials = TRUE)
  expect_true(all(oc$trials$stop_code %in% 0:1) && all(is.na(oc$trials$obd)))
})

test_that("select_obd and decision_table are gBOIN-ET's", {
  d <- tge_design()
  g <- gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
                       n_cohorts = 6)
  dose <- rep(1:3, c(3, 6, 6))
  tg <- c(0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 3, 1, 0)
  eg <- c(0, 1, 0, 1, 2, 0, 1, 2, 2, 1, 3, 0, 2, 2, 1)
  s <- select_obd(d, n_doses = 4, dose = dose, tox_grade = tg, eff_grade = eg)
  b <- select_obd(g, n_doses = 4, dose = dose, tox_grade = tg, eff_grade = eg)
  expect_identical(s$obd, b$obd)
  expect_identical(s$table, b$table)
  expect_identical(s$design_name, "TITE-gBOIN-ET")
  expect_error(select_obd(d, n_doses = 4, dose = dose, tox_grade = replace(tg, 2, NA),
                          eff_grade = eg), "`tox_grade[2]` must be a toxicity category",
               fixed = TRUE)
  expect_error(select_obd(d, n_doses = 4, dose = dose, tox_grade = tg, eff_grade = eg, x = 1),
               "Unknown argument `x`")
  cols <- function(x) unclass(x)[names(x)]
  expect_identical(cols(decision_table(d, n_max = 3, values = TRUE)),
                   cols(decision_table(g, n_max = 3, values = TRUE)))
})

# A running trial: dose 1 fully followed (grades 0, 0, 1 with a toxicity at 20; responses of
# category 2 at 30 and 1 at 50); at dose 2 one grade-2 toxicity at 60, the rest pending.
tge_nd <- function(design, ...) {
  args <- utils::modifyList(
    list(design = design, n_doses = 4, now = 70, dose = c(1, 1, 1, 2, 2, 2),
         entry = c(0, 5, 9, 40, 48, 55), tox_grade = c(0, 0, 1, 2, NA, NA),
         tox_time = c(NA, NA, 20, 60, NA, NA), eff_grade = c(2, 0, 1, NA, NA, NA),
         eff_time = c(30, NA, 50, NA, NA, NA)), list(...))
  do.call(next_dose, args)
}

test_that("next_dose works the estimates out from the grades and their times", {
  d <- tge_design()
  nd <- tge_nd(d)
  expect_s3_class(nd, "dw_next_dose")
  tab <- nd$estimates
  expect_identical(tab$n_pts, c(3L, 3L, 0L, 0L))
  expect_identical(tab$n_followed, c(3L, 0L, 0L, 0L))
  # Dose 2: toxicity score 1 (grade 2 over the largest score 1.5) known, two pending patients
  # followed for 22 and 15 of 30 days; no response known, all followed 30, 22, 15 of 60.
  expect_equal(tab$tox_score, c(0.5 / 1.5, 1 / 1.5, 0, 0))
  expect_equal(tab$tox_followup[2], 37 / 30)
  expect_equal(tab$tox_estimate[2], 1 / (1.5 * (1 + 37 / 30)))
  expect_equal(tab$eff_followup[2], 67 / 60)
  expect_equal(tab$eff_estimate, c((1 + 0.25) / 3 / 3, 0, NA, NA))
  # 0.299 lies between the toxicity boundaries and efficacy 0 is low: the neighbour dose 3 is
  # untried, so escalate to it.
  expect_identical(c(nd$decision, nd$next_dose, nd$proposed), c("escalate", "3", "3"))
  expect_match(nd$reason, "at time 70, .*the neighbour dose 3 is untried")
  # With the same grades all known (min_followed_frac = 1 waits for them), the current dose's
  # estimate is its observed normalized score rate.
  k <- tge_nd(d, now = 200, tox_grade = c(0, 0, 1, 2, 0, 0), eff_grade = c(2, 0, 1, 0, 0, 0))
  expect_equal(k$estimates$tox_estimate[1:2], k$estimates$tox_score[1:2] / 3)
  # Waiting for half of the patients at dose 2 to be fully followed: the next pending grade there
  # is due by day 78 (the second patient's toxicity window).
  w <- tge_nd(tge_design(min_followed_frac = 0.5))
  expect_identical(w$decision, "wait")
  expect_true(is.na(w$next_dose))
  expect_identical(w$wait_until, 78)
  expect_match(w$reason, "0 of 3 patients at dose 2 are fully followed, fewer than 50%")
  # The tie among the neighbours draws one uniform.
  tie <- function(seed) {
    set.seed(seed)
    tge_nd(d, n_doses = 2, now = 200, tox_grade = c(0, 0, 1, 0, 0, 2),
           tox_time = c(NA, NA, 20, NA, NA, 60), eff_grade = rep(0, 6), eff_time = rep(NA, 6))
  }
  picks <- vapply(1:30, function(s) tie(s)$next_dose, 0L)
  expect_setequal(picks, 1:2)
  expect_identical(tie(1)$ties, 1:2)
  set.seed(1)
  u <- runif(1)
  expect_identical(tie(1)$next_dose, c(1L, 2L)[floor(2 * u) + 1L])
  # No dose admissible: the trial stops; the design's sample size reached is noted.
  st <- tge_nd(d, n_doses = 2, now = 200, tox_grade = rep(3, 6), tox_time = c(1, 6, 10, 41, 49, 56),
               eff_grade = rep(0, 6), eff_time = rep(NA, 6))
  expect_identical(c(st$decision, st$stop_code), c("stop", "0"))
  full <- tge_nd(tge_design(n_cohorts = 2), now = 200, tox_grade = c(0, 0, 1, 2, 0, 0),
                 eff_grade = c(2, 0, 1, 0, 0, 0))
  expect_true(full$sample_size_reached)
  expect_output(print(full), "sample size of 6 patients is reached")
  # Labels are accepted for the grades, NA for pending ones.
  dl <- tge_design(tox_scores = c(none = 0, mild = 0.5, severe = 1, grave = 1.5))
  a <- tge_nd(dl, tox_grade = c("none", "none", "mild", "severe", NA, NA))
  expect_identical(a$estimates, tge_nd(dl)$estimates)
})

test_that("next_dose agrees with the engine's decisions on simulated trials", {
  # The reference model decides through the same rule at the engine's decision times; here the
  # user's record of one simulated trial (grades with their times, pending ones NA) gives the
  # same estimates at the first decision.
  d <- tge_design(accrual_dist = "fixed")
  cfg <- tge_design_cfg(d, tge_tox_p, tge_eff_p)
  set.seed(4)
  pts <- lapply(c(0, 5, 10), function(a) tge_ref_patient(cfg, 1L, a))
  now <- 40
  grade <- function(cat, at) ifelse(at <= now, cat, NA)
  time <- function(cat, at) ifelse(at <= now & cat > 0, at, NA)
  tc <- vapply(pts, `[[`, 0L, "tox_cat")
  ta <- vapply(pts, `[[`, 0, "tox_known_at")
  ec <- vapply(pts, `[[`, 0L, "eff_cat")
  ea <- vapply(pts, `[[`, 0, "eff_known_at")
  nd <- next_dose(d, n_doses = 4, now = now, dose = c(1, 1, 1), entry = c(0, 5, 10),
                  tox_grade = grade(tc, ta), tox_time = time(tc, ta), eff_grade = grade(ec, ea),
                  eff_time = time(ec, ea))
  dec <- Dosewright:::tite_gboin_et_decide(cfg, 4L, now, 1L, rep(1L, 3), c(0, 5, 10), tc, ta,
                                           ec, ea)
  expect_identical(nd$estimates$tox_estimate[1], dec$state$p_tox[1])
  expect_identical(nd$estimates$eff_estimate[1], dec$state$p_eff[1])
  expect_identical(nd$next_dose, dec$next_dose)
})

test_that("next_dose refuses grades and times that contradict each other", {
  d <- tge_design()
  nd <- function(...) tge_nd(d, ...)
  bad <- list(
    list(list(tox_grade = c(0, 0, 1, NA, NA, NA)),
         "`tox_time[4]` is 60, but `tox_grade[4]` is NA (pending): give the category of the toxicity seen at that time, or NA as its time."),
    list(list(tox_time = c(NA, NA, NA, 60, NA, NA)),
         "`tox_time[3]` must be the time of the patient's toxicity of category 1 (NA only without a toxicity), not NA."),
    list(list(eff_grade = c(2, 0, 1, 0, NA, NA)),
         "`eff_grade[4]` is 0 (no efficacy), but the patient's `eff_window` ends at 100, after `now` (70): without a response so far the grade is pending (NA)."),
    list(list(tox_grade = c(NA, 0, 1, 2, NA, NA)),
         "`tox_grade[1]` is NA (pending), but the patient's `tox_window` ended at 30, by `now` (70): give the category observed (0 if none)."),
    list(list(tox_time = c(NA, NA, 20, 80, NA, NA)), "`tox_time[4]` (80) is after `now` (70)"),
    list(list(tox_time = c(NA, NA, 2, 60, NA, NA)),
         "`tox_time[3]` (2) is before the patient's `entry` (9)."),
    list(list(eff_time = c(30, NA, 50, NA, NA, 69), eff_grade = c(2, 0, 1, NA, NA, 9)),
         "`eff_grade[6]` must be an efficacy category from 0 to 3"),
    list(list(tox_grade = c(0, 0, 1, 2, NA)),
         "`tox_grade` must have one element per patient (6, the length of `dose`), not 5."),
    list(list(tox_grade = list(0, 0, 1, 2, NA, NA)),
         "`tox_grade` must be a vector of toxicity categories (0 to 3, or their labels; NA while pending)"),
    list(list(dose = c(1, 1, 1, 2, 2, 5)),
         "`dose[6]` must be a dose level from 1 to 4 (`n_doses`), not 5."),
    list(list(entry = c(0, 5, 9, 40, 48, 75)), "`entry[6]` (75) is after `now` (70)"),
    list(list(now = NA), "`now` must be a single number"),
    list(list(current = 3), "`current` (dose 3) must be a dose that has treated a patient."),
    list(list(current = 5), "`current` must be a single whole number from 1 to 4"),
    list(list(typo = 1), "Unknown argument `typo`")
  )
  for (cs in bad) {
    expect_error(do.call(nd, cs[[1]]), cs[[2]], fixed = TRUE, class = "dw_error")
  }
})

test_that("print methods", {
  local_reproducible_output(width = 100)
  d <- tge_design(n_cohorts = 4, min_followed_frac = 0.5,
                  tox_scores = c("G0-1" = 0, G2 = 0.5, G3 = 1, G4 = 1.5),
                  eff_scores = c(PD = 0, SD = 0.25, PR = 1, CR = 3))
  expect_snapshot({
    d
    tge_design(n_cohorts = 4, event_time_dist = "uniform", accrual_dist = "fixed")
    simulate_oc(d, tge_tox_p[1:3, ], tge_eff_p[1:3, ], n_sims = 100, seed = 2,
                progress = FALSE)
    tge_nd(d, n_doses = 3)
    tge_nd(tge_design(), n_doses = 3)
  }, cran = TRUE)
  oc <- simulate_oc(d, tge_tox_p, tge_eff_p, n_sims = 50, seed = 2, progress = FALSE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(oc), oc)
})
