# gBOIN-ET: the trial engine and the OBD selection against the reference model of
# helper-gboin_et.R, the design's tables, the single-trial answers and the validation.

# Category probabilities of one outcome for N doses and G categories, with some rows lacking
# events or categories.
get_random_prob <- function(N, G) {
  p <- matrix(rexp(N * G), N, G)
  p[runif(N * G) < 0.15] <- 0
  p[, 1] <- p[, 1] + 0.2
  p <- p / rowSums(p)
  p[sample.int(N, 1), ] <- c(1, rep(0, G - 1))  # a dose without events
  p
}

# A routine configuration with random probabilities, scores, boundaries and elimination
# settings, so that every decision code, tie, elimination pattern and stop occurs.
get_random_cfg <- function() {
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
  list(tox_prob = Dosewright:::gboin_et_exceedance(get_random_prob(N, GT)),
       eff_prob = Dosewright:::gboin_et_exceedance(get_random_prob(N, GE)),
       tox_scores = score(GT), eff_scores = score(GE),
       rho = sample(c(0, 0.5, -0.7, 1, 1e-12), 1),
       cohort_sizes = as.integer(sample(1:3, sample(1:6, 1), replace = TRUE)),
       start_dose = sample.int(N, 1), n_stop = sample(c(2L, 4L, 100L), 1),
       lambda_e = lam[1], lambda_d = lam[2], eta_e = runif(1, 0.1, 0.6),
       tox_elim_rate = runif(1, 0.2, 0.4), eff_lower_limit = runif(1, 0.2, 0.5),
       cutoff_eli = sample(c(0.95, 0.8, 0.7), 1), cutoff_futility = sample(c(0.9, 0.7, 0.6), 1),
       relaxed_elimination = sample(c(0L, 0L, 1L, 2L), 1))
}

# Native and reference under one seed: identical results and the same uniforms consumed.
expect_get_matches_reference <- function(cfg, n_sims, seed) {
  set.seed(seed)
  native <- get_native_simulate(cfg, n_sims)
  after_native <- .Random.seed
  set.seed(seed)
  ref <- get_ref_simulate(cfg, n_sims)
  expect_identical(native, ref)
  expect_identical(after_native, .Random.seed)
  native
}

test_that("the engine follows the reference model over random configurations", {
  get_ref_reset_hits()
  set.seed(6021)
  cfgs <- replicate(40, get_random_cfg(), simplify = FALSE)
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    codes <- c(codes, expect_get_matches_reference(cfgs[[k]], 30, 500 + k)$stop_code)
  }
  branches <- c("code0", "code1", "code2", "code3", "neighbour_untried", "neighbour_single",
                "neighbour_tie2", "neighbour_tie3", "inadmissible", "stop0", "stop1_floor",
                "stop1_down", "stop2", "stop4", "move_floor", "move_ceiling", "move_proposed",
                "move_down", "move_jump_up", "move_stay_up")
  expect_setequal(intersect(branches, ls(get_ref_hits)), branches)
  expect_setequal(unique(codes), 0:4)
})

# Scenarios for designs: four toxicity grades and four response categories.
get_tox_p <- rbind(c(0.85, 0.10, 0.04, 0.01), c(0.70, 0.18, 0.09, 0.03),
                   c(0.55, 0.25, 0.14, 0.06), c(0.40, 0.30, 0.20, 0.10))
get_eff_p <- rbind(c(0.60, 0.30, 0.08, 0.02), c(0.40, 0.35, 0.20, 0.05),
                   c(0.25, 0.35, 0.30, 0.10), c(0.20, 0.35, 0.33, 0.12))
get_design <- function(...) {
  gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                  eff_scores = c(0, 0.25, 1, 3), n_cohorts = 8, cohort_size = 3, ...)
}

test_that("simulate_oc runs the engine and the selection as the reference model does", {
  cases <- list(
    list(d = get_design(obd_method = "utility_weighted"), rho = 0.3),
    list(d = get_design(eff_model = "fractional_polynomial", min_n_obd = 6, start_dose = 2,
                        relaxed_elimination = TRUE, n_stop = 12), rho = 0),
    list(d = get_design(obd_method = "utility_truncated_linear", cutoff_tox = 0.8),
         rho = -0.5, tox = get_tox_p[c(2, 3, 4, 4), ]),
    list(d = get_design(obd_method = "utility_scoring", eff_model = "fractional_polynomial"),
         rho = 0.5)
  )
  for (cs in cases) {
    tox <- if (is.null(cs$tox)) get_tox_p else cs$tox
    oc <- simulate_oc(cs$d, tox_prob = tox, eff_prob = get_eff_p, rho = cs$rho, n_sims = 150,
                      seed = 17, progress = FALSE, keep_trials = TRUE)
    expect_s3_class(oc, c("gboin_et_oc", "dw_oc"))
    set.seed(17)
    cfg <- get_design_cfg(cs$d, tox, get_eff_p, cs$rho)
    ref <- get_ref_simulate(cfg, 150)
    expect_identical(oc$trials[names(ref)], ref)
    sel <- get_sel(match(cs$d$obd_method, Dosewright:::boin_et_obd_methods) - 1L,
                   eff_model = if (cs$d$eff_model == "observed") 0L else 1L,
                   min_n_obd = cs$d$min_n_obd, tox_elim_rate = cs$d$target_tox,
                   eff_lower_limit = cs$d$eff_lower, cutoff_eli = cs$d$cutoff_tox,
                   cutoff_futility = cs$d$cutoff_eff,
                   relaxed_elimination = as.integer(cs$d$relaxed_elimination),
                   target = cs$d$target_tox, tox_penalty_threshold = cs$d$tox_penalty_threshold,
                   tox_low = cs$d$tox_low, tox_high = cs$d$tox_high, eff_low = cs$d$eff_low,
                   eff_high = cs$d$eff_high)
    e <- ref$resp_sum / pmax(ref$n_pts, 1)
    rs <- get_ref_select(ref$n_pts, ref$tox_sum, ref$resp_sum, e, ref$stop_code %in% 0:1, sel)
    expect_identical(oc$trials$obd, ifelse(rs$obd > 0L, rs$obd, NA_integer_))
    expect_identical(oc$trials$eff_est, rs$probe)
    expect_equal(oc$doses$selected_pct, 100 * tabulate(rs$obd, 4) / 150)
    expect_equal(oc$doses$`Tox score_mean`, colMeans(ref$tox_sum))
    expect_equal(oc$doses$`Eff score_mean`, colMeans(ref$resp_sum))
    expect_equal(oc$overall$mean[1], mean(rowSums(ref$n_pts)))
  }
  # True score rates are the expected normalized scores.
  expect_equal(oc$doses$`True tox score`, as.vector(get_tox_p %*% (c(0, 0.5, 1, 1.5) / 1.5)))
  # Reproducible with a seed, and the caller's stream is left alone; without a seed the caller's
  # stream drives the simulation.
  set.seed(3)
  before <- .Random.seed
  oc2 <- simulate_oc(cases[[4]]$d, get_tox_p, get_eff_p, rho = 0.5, n_sims = 150, seed = 17,
                     progress = FALSE, keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(oc2$trials, oc$trials)
  set.seed(17)
  oc3 <- simulate_oc(cases[[4]]$d, get_tox_p, get_eff_p, rho = 0.5, n_sims = 150,
                     progress = FALSE, keep_trials = TRUE)
  expect_identical(oc3$trials, oc$trials)
  # Chunks of trials continue one stream.
  oc4 <- simulate_oc(cases[[4]]$d, get_tox_p, get_eff_p, rho = 0.5, n_sims = 2100, seed = 5,
                     progress = FALSE, keep_trials = TRUE)
  set.seed(5)
  one <- get_native_simulate(get_design_cfg(cases[[4]]$d, get_tox_p, get_eff_p, 0.5), 2100)
  expect_identical(oc4$trials[names(one)], one)
})

test_that("with two categories scored 0 and 1 the engine is BOIN-ET on posterior tables", {
  # BOIN-ET's engine, given tables holding gBOIN-ET's rules at whole counts, runs the same trials
  # from the same uniforms (two per patient).
  n_max <- 15L
  t <- n_max + 1L
  rules <- list(lambda_e = 0.15, lambda_d = 0.36, eta_e = 0.45, tox_elim_rate = 0.3,
                eff_lower_limit = 0.35, cutoff_eli = 0.9, cutoff_futility = 0.8)
  x <- rep(0:n_max, times = t)
  n <- rep(0:n_max, each = t)
  real <- x <= n
  tox_ok <- eff_ok <- rep(1L, t * t)
  tox_ok[real] <- as.integer(Dosewright:::gboin_et_tox_ok(rules, n[real], x[real]))
  eff_ok[real] <- as.integer(Dosewright:::gboin_et_eff_ok(rules, n[real], x[real]))
  xe <- rep(0:n_max, times = t * t)
  xt <- rep(rep(0:n_max, each = t), times = t)
  nn <- rep(seq_len(t), each = t * t)
  decision <- Dosewright:::boin_et_decide(xt / nn, xe / nn, rules$lambda_e, rules$lambda_d,
                                          rules$eta_e)
  p_tox <- c(0.05, 0.15, 0.3, 0.45)
  p_eff <- c(0.2, 0.35, 0.5, 0.5)
  cohorts <- rep(3L, 5)
  for (case in list(list(rho = 0, relaxed = 0L), list(rho = 0.4, relaxed = 1L))) {
    set.seed(41)
    et <- Dosewright:::boin_et_simulate_cpp(400L, p_tox, p_eff, numeric(0), numeric(0), 0L,
                                            case$rho, cohorts, 1L, 100L, decision, tox_ok,
                                            eff_ok, n_max, case$relaxed)
    et_state <- .Random.seed
    cfg <- c(rules, list(tox_prob = rbind(1, p_tox), eff_prob = rbind(1, p_eff),
                         tox_scores = c(0, 1), eff_scores = c(0, 1), rho = case$rho,
                         cohort_sizes = cohorts, start_dose = 1L, n_stop = 100L,
                         relaxed_elimination = case$relaxed))
    set.seed(41)
    g <- get_native_simulate(cfg, 400L)
    expect_identical(.Random.seed, et_state)
    expect_identical(g$n_pts, et$n_pts)
    expect_identical(g$tox_sum, matrix(as.double(et$n_tox), 400))
    expect_identical(g$resp_sum, matrix(as.double(et$n_resp), 400))
    expect_identical(g$n_tox_cat[, , 2], et$n_tox)
    expect_identical(g$stop_code, et$stop_code)
    expect_true(length(unique(et$stop_code)) >= 2)
  }
})

test_that("edge cases of the simulation", {
  base <- get_design_cfg(get_design(), get_tox_p, get_eff_p)
  # No trials: results of the right shape.
  r0 <- get_native_simulate(base, 0L)
  expect_identical(dim(r0$n_tox_cat), c(0L, 4L, 4L))
  expect_identical(dim(r0$resp_sum), c(0L, 4L))
  expect_identical(r0$cohorts_used, integer(0))
  # Counts by category add up to the patients; quasi-events are the scored counts.
  r <- get_native_simulate(base, 200L)
  expect_identical(apply(r$n_tox_cat, c(1, 2), sum), r$n_pts)
  expect_identical(apply(r$n_resp_cat, c(1, 2), sum), r$n_pts)
  expect_equal(r$tox_sum, r$n_tox_cat[, , 2] / 3 + r$n_tox_cat[, , 3] * 2 / 3 +
                 r$n_tox_cat[, , 4])
  # A three-category toxicity draws its grade uniform even without toxicity: one patient at a
  # dose that never has an event takes three uniforms (two-category efficacy).
  one <- modifyList(base, list(tox_prob = rbind(1, 0, 0), eff_prob = rbind(1, 0),
                               tox_scores = c(0, 0.5, 1), eff_scores = c(0, 1),
                               cohort_sizes = 1L, start_dose = 1L))
  set.seed(8)
  r <- get_native_simulate(one, 1L)
  after <- .Random.seed
  set.seed(8)
  runif(3)
  expect_identical(after, .Random.seed)
  expect_identical(r$n_tox_cat[1, 1, ], c(1L, 0L, 0L))
  # Scores (0, 0.5, 1): a grade-1 patient adds 0.5, a grade-2 patient 1.
  half <- modifyList(one, list(tox_prob = rbind(1, 1, 0.5), eff_prob = rbind(1, 0),
                               cohort_sizes = rep(1L, 6), n_stop = 100L))
  r <- get_native_simulate(half, 50L)
  expect_identical(r$tox_sum, matrix(r$n_tox_cat[, 1, 2] * 0.5 + r$n_tox_cat[, 1, 3] * 1, 50))
  expect_true(any(r$n_tox_cat[, 1, 2] > 0) && any(r$n_tox_cat[, 1, 3] > 0))
  # An untried dose is judged by the Beta(1, 1) posterior: with rate 0.3 and cut-off 0.95 it is
  # acceptable (0.3 >= 0.05), so a safe trial at dose 1 of 2 runs all its cohorts.
  rules <- list(tox_elim_rate = 0.3, cutoff_eli = 0.95)
  expect_true(Dosewright:::gboin_et_tox_ok(rules, 0, 0))
  expect_false(Dosewright:::gboin_et_tox_ok(modifyList(rules, list(cutoff_eli = 0.6)), 0, 0))
  safe <- modifyList(base, list(tox_prob = rbind(1, c(0, 0), c(0, 0), c(0, 0)),
                                eff_prob = rbind(1, c(1, 1), c(1, 1), c(1, 1)),
                                start_dose = 1L, tox_elim_rate = 0.3, cutoff_eli = 0.95))
  r <- get_native_simulate(safe, 5L)
  expect_true(all(r$stop_code == 3L) && all(r$cohorts_used == 8L))
  # Without cohorts nothing is drawn.
  set.seed(2)
  before <- .Random.seed
  r <- get_native_simulate(modifyList(base, list(cohort_sizes = integer(0))), 3L)
  expect_identical(.Random.seed, before)
  expect_true(all(r$stop_code == 3L) && all(r$cohorts_used == 0L) && all(r$n_pts == 0L))
  # The correlation changes efficacy only.
  set.seed(9)
  a <- get_native_simulate(base, 40L)
  set.seed(9)
  b <- get_native_simulate(modifyList(base, list(rho = 0.6)), 40L)
  ok <- apply(a$n_pts == b$n_pts, 1, all)
  expect_identical(a$n_tox_cat[ok, 1, ], b$n_tox_cat[ok, 1, ])
  expect_false(identical(a$n_resp_cat, b$n_resp_cat))
})

test_that("the selection follows the reference model over random trials and all methods", {
  get_ref_reset_hits()
  set.seed(77)
  reasons <- integer(0)
  for (method in c(0L, 1L, 2L, 3L, 8L)) {
    for (eff_model in 0:1) {
      N <- sample(3:6, 1)
      T <- 120
      n <- matrix(sample(c(0L, 0L, 1L, 3L, 6L, 9L), T * N, replace = TRUE), T, N)
      # Quasi-events on a grid of thirds and twelfths (many ties), within 0..n.
      ts <- matrix(vapply(n, function(k) sample(0:(3 * k), 1) / 3, 0), T, N)
      rs <- matrix(vapply(n, function(k) sample(0:(12 * k), 1) / 12, 0), T, N)
      e <- matrix(sample(seq(0, 1, by = 0.25), T * N, replace = TRUE), T, N)
      e <- e + matrix(sample(c(0, 0, 4e-11, -3e-11), T * N, replace = TRUE), T, N)
      stopped <- runif(T) < 0.1
      sel <- get_sel(method, eff_model = eff_model, min_n_obd = sample(c(0L, 3L, 6L), 1),
                     tox_elim_rate = sample(c(0.25, 0.3), 1), eff_lower_limit = 0.2,
                     cutoff_eli = sample(c(0.95, 0.8), 1), cutoff_futility = 0.8,
                     relaxed_elimination = sample(0:1, 1),
                     target = sample(c(0.25, 1 / 3, 0.3), 1),
                     tox_penalty_threshold = sample(c(1 / 3, 0.2), 1), eff_low = 0.25,
                     eff_high = 0.75, tox_low = 0, tox_high = 2 / 3)
      native <- get_native_select(n, ts, rs, e, stopped, sel)
      ref <- get_ref_select(n, ts, rs, e, stopped, sel)
      label <- sprintf("method %d, efficacy model %d", method, eff_model)
      expect_identical(native$obd, ref$obd, label = label)
      expect_identical(native$reason, ref$reason, label = label)
      expect_identical(native$probe, ref$probe, label = label)
      reasons <- c(reasons, ref$reason)
    }
  }
  expect_setequal(unique(reasons), 0:2)
  expect_true(all(c("fp_fit", "fp_observed", "window_empty") %in% ls(get_ref_hits)))
})

test_that("selection rules on small cases", {
  mat <- function(v) matrix(v, nrow = 1)
  run <- function(n, ts, rs, e, sel, stop = FALSE) {
    res <- get_native_select(mat(as.integer(n)), mat(ts), mat(rs), mat(e), stop, sel)
    ref <- get_ref_select_one(n, ts, rs, e, stop, sel)
    expect_identical(c(res$obd, res$reason), c(ref$obd, ref$reason))
    expect_identical(as.vector(res$probe), ref$probe)
    res
  }
  sel <- get_sel(0L)
  # Stopped early: no OBD, probe row as given.
  r <- run(c(3, 3), c(0, 1), c(1, 2), c(0.123456789012345, 0.5), sel, stop = TRUE)
  expect_identical(c(r$obd, r$reason), c(0L, 1L))
  expect_identical(as.vector(r$probe), c(0.123456789012345, 0.5))
  # Nothing tried: reason 2; an untried dose keeps its input in probe.
  r <- run(c(0, 0), c(0, 0), c(0, 0), c(0.7, 0.123456789012345), sel)
  expect_identical(c(r$obd, r$reason, r$probe), c(0, 2, 0.7, 0.123456789012345))
  # One tried dose: selected, its estimate rounded to ten decimals; with too few patients none.
  r <- run(c(0, 3, 0), c(0, 1, 0), c(0, 1, 0), c(0.5, 0.123456789012345, 0.5), sel)
  expect_identical(c(r$obd, r$reason), c(2L, 0L))
  expect_identical(as.vector(r$probe), c(0.5, 0.1234567890, 0.5))
  r <- run(c(0, 3, 0), c(0, 1, 0), c(0, 1, 0), c(0.5, 0.4, 0.5), get_sel(0L, min_n_obd = 6))
  expect_identical(c(r$obd, r$reason), c(0L, 2L))
  # Three tried doses with the fractional polynomial: the observed rates; four: a fit.
  fp <- get_sel(1L, eff_model = 1L)
  r <- run(c(3, 3, 3, 0), c(0, 0, 0, 0), c(1, 2, 2.5, 0), rep(0, 4), fp)
  expect_equal(as.vector(r$probe), c(1, 2, 2.5, 0) / 3, tolerance = 1e-10)
  r4 <- run(c(3, 3, 3, 3), c(0, 0, 1, 1), c(0.3, 1.8, 0.6, 2.1), rep(0, 4), fp)
  expect_true(any(abs(as.vector(r4$probe) - c(0.1, 0.6, 0.2, 0.7)) > 0.05))
  expect_identical(as.vector(r4$probe), round(as.vector(r4$probe), 10))
  # min_n_obd above every dose's patients: reason 2, but probe carries the estimates.
  r <- run(c(3, 3, 3), c(0, 0, 1), c(1, 2, 2), c(1, 2, 2) / 3, get_sel(0L, min_n_obd = 9))
  expect_identical(c(r$obd, r$reason), c(0L, 2L))
  expect_equal(as.vector(r$probe), c(1, 2, 2) / 3, tolerance = 1e-9)
  # Method 0: the tried dose nearest the target has too few patients and the only candidate
  # lies above its block: nothing in the window, reason 2.
  r <- run(c(2, 2, 6), c(0, 0.6, 3), c(1, 1, 3), c(0.5, 0.5, 0.5), get_sel(0L, min_n_obd = 3))
  expect_identical(c(r$obd, r$reason), c(0L, 2L))
  # Method 0: equal to ten decimals goes to the lower dose.
  r <- run(c(3, 3), c(0, 0), c(1, 1), c(0.4, 0.40000000001), sel)
  expect_identical(r$obd, 1L)
  # Utilities: the first candidate keeps a tie; a strictly larger one wins.
  r <- run(c(3, 3), c(0, 0), c(1, 1), c(0.3, 0.3), get_sel(3L))
  expect_identical(r$obd, 1L)
  r <- run(c(3, 3), c(0, 0), c(1, 1), c(0.3, 0.31), get_sel(3L))
  expect_identical(r$obd, 2L)
  # A toxic dose and every dose above it are never selected (standard elimination).
  r <- run(c(3, 6, 3), c(0, 5, 0), c(1, 5, 3), c(0.3, 0.9, 1), get_sel(1L))
  expect_identical(r$obd, 1L)
  r <- run(c(3, 6, 3), c(0, 5, 0), c(1, 5, 3), c(0.3, 0.9, 1),
           get_sel(1L, relaxed_elimination = 1L))
  expect_identical(r$obd, 3L)
})

test_that("design boundaries and tables follow the published rules", {
  d <- get_design()
  b <- boin_et_boundaries(0.3, 0.5)
  expect_identical(c(d$lambda_1, d$lambda_2, d$eta_1), unname(b))
  # BOIN's de-escalation boundary 0.359 at a target of 0.3 (phi_2 = 1.4 phi).
  expect_equal(round(d$lambda_2, 3), 0.359)
  expect_equal(unname(d$eff_scores / max(d$eff_scores)), c(0, 1 / 12, 1 / 3, 1))
  tab <- d$tables
  expect_identical(tab$n, 1:24)
  expect_equal(tab$tox_escalate, tab$n * d$lambda_1)
  # The elimination thresholds split every reachable quasi-event count as the tests do.
  rules <- Dosewright:::gboin_et_rules(d)
  for (n in c(1, 2, 5, 12, 24)) {
    x <- seq(0, n, by = 1 / 12)
    tox_bad <- !Dosewright:::gboin_et_tox_ok(rules, n, x)
    expect_identical(tox_bad, if (is.na(tab$tox_eliminate[n])) rep(FALSE, length(x)) else
      x > tab$tox_eliminate[n])
    fut <- !Dosewright:::gboin_et_eff_ok(rules, n, x)
    expect_identical(fut, if (is.na(tab$eff_futile[n])) rep(FALSE, length(x)) else
      x < tab$eff_futile[n])
  }
  # At a threshold the posterior probability equals the cut-off.
  n <- 12
  expect_equal(1 - pbeta(0.3, 1 + tab$tox_eliminate[n], 1 + n - tab$tox_eliminate[n]), 0.95)
  expect_equal(pbeta(d$eff_lower, 1 + tab$eff_futile[n], 1 + n - tab$eff_futile[n]), 0.9)
  # n_stop bounds the counts a dose can reach.
  expect_identical(nrow(get_design(n_stop = 7)$tables), 9L)
  # Reachable counts: every sum of normalized scores, each with the action of the rules.
  v <- decision_table(d, n_max = 3, values = TRUE)
  expect_s3_class(v, "gboin_et_value_table")
  tox2 <- v[v$n == 2 & v$outcome == "toxicity", ]
  expect_equal(tox2$quasi_events, (0:6) / 3)
  expect_identical(tox2$zone, c("escalate", "interval", "interval", "de-escalate",
                                "de-escalate", "de-escalate", "de-escalate"))
  eff1 <- v[v$n == 1 & v$outcome == "efficacy", ]
  expect_equal(eff1$quasi_events, c(0, 1 / 12, 1 / 3, 1))
  expect_identical(nrow(v[v$n == 3 & v$outcome == "efficacy", ]),
                   length(unique(round(as.vector(outer(outer(c(0, 1, 4, 12), c(0, 1, 4, 12), "+"),
                                                       c(0, 1, 4, 12), "+")), 8))))
  w <- decision_table(d, n_max = 30)
  expect_s3_class(w, "dw_count_table")
  expect_identical(w$n_pts, 1:30)
  # Beyond the planned 24 patients the formulas go on.
  expect_equal(w$escalate_if_tox_le, (1:30) * d$lambda_1)
  expect_equal(w$too_toxic_if_tox_gt[1:24], tab$tox_eliminate)
  expect_equal(w$futile_if_eff_lt[30], gboin_et_design(0.3, 0.5, c(0, 0.5, 1, 1.5),
                                                       c(0, 0.25, 1, 3), 10)$tables$eff_futile[30])
})

test_that("next_dose applies the step of the engine to one trial", {
  d <- get_design()
  # Dose 1 quiet: escalate.
  nd <- next_dose(d, n_doses = 4, dose = c(1, 1, 1), tox_grade = c(0, 0, 0),
                  eff_grade = c(0, 0, 1))
  expect_s3_class(nd, "dw_next_dose")
  expect_identical(c(nd$decision, nd$next_dose, nd$proposed), c("escalate", "2", "2"))
  # Toxicity between the boundaries, low efficacy, next dose untried: escalate to it.
  nd <- next_dose(d, n_doses = 4, dose = c(1, 1, 1, 2, 2, 2), tox_grade = c(0, 0, 1, 0, 2, 0),
                  eff_grade = c(0, 1, 0, 1, 2, 1))
  expect_identical(nd$next_dose, 3L)
  expect_equal(nd$estimates$tox_score[2], 2 / 3)
  expect_equal(nd$estimates$eff_rate[2], 0.5 / 3)
  expect_match(nd$reason, "dose 3 is untried")
  # A tie among three neighbours draws one uniform and takes the matching dose.
  dose <- rep(1:3, each = 3)
  tie <- function() next_dose(d, n_doses = 3, dose = dose, tox_grade = rep(c(0, 1, 1), 3),
                              eff_grade = rep(c(1, 0, 0), 3), current = 2)
  set.seed(12)
  u <- runif(1)
  set.seed(12)
  nd <- tie()
  expect_match(nd$reason, "tie broken at random")
  expect_identical(nd$next_dose, as.integer(floor(3 * u) + 1))
  set.seed(12)
  runif(1)
  after <- .Random.seed
  set.seed(12)
  tie()
  expect_identical(.Random.seed, after)
  # Toxic dose 1: every dose eliminated, the trial stops.
  nd <- next_dose(d, n_doses = 3, dose = rep(1, 6), tox_grade = rep(3, 6), eff_grade = rep(3, 6))
  expect_identical(nd$decision, "stop")
  expect_true(is.na(nd$next_dose))
  expect_identical(nd$stop_code, 0L)
  # n_stop reached; and the design's sample size reached is noted.
  nd <- next_dose(get_design(n_stop = 6), n_doses = 2, dose = rep(1, 6), tox_grade = rep(0, 6),
                  eff_grade = rep(2, 6))
  expect_identical(c(nd$decision, nd$stop_code), c("stop", "2"))
  nd <- next_dose(d, n_doses = 2, dose = rep(1:2, each = 12), tox_grade = rep(0, 24),
                  eff_grade = rep(2, 24))
  expect_identical(nd$decision, "stay")
  expect_true(nd$sample_size_reached)
  expect_output(print(nd), "sample size of 24 patients is reached")
  # Labels are accepted for the categories.
  dl <- gboin_et_design(0.3, 0.5, tox_scores = c(none = 0, mild = 0.5, severe = 1),
                        eff_scores = c(PD = 0, SD = 0.25, PR = 1, CR = 3), n_cohorts = 8)
  a <- next_dose(dl, n_doses = 3, dose = c(1, 1, 1), tox_grade = c("none", "mild", "none"),
                 eff_grade = c("SD", "CR", "PD"))
  b <- next_dose(dl, n_doses = 3, dose = c(1, 1, 1), tox_grade = c(0, 1, 0),
                 eff_grade = c(1, 3, 0))
  expect_identical(a, b)
})

test_that("select_obd applies the design to one trial", {
  d <- get_design()
  dose <- rep(1:4, c(3, 6, 9, 3))
  set.seed(4)
  tg <- sample(0:3, length(dose), replace = TRUE, prob = c(0.7, 0.15, 0.1, 0.05))
  eg <- sample(0:3, length(dose), replace = TRUE)
  s <- select_obd(d, n_doses = 5, dose = dose, tox_grade = tg, eff_grade = eg)
  expect_s3_class(s, c("gboin_et_obd", "dw_obd"))
  counts <- function(g, G) table(factor(dose, 1:5), factor(g, 0:(G - 1)))
  n <- as.integer(table(factor(dose, 1:5)))
  ts <- get_ref_quasi(counts(tg, 4), c(0, 0.5, 1, 1.5))
  rs <- get_ref_quasi(counts(eg, 4), c(0, 0.25, 1, 3))
  ref <- get_ref_select_one(n, ts, rs, ifelse(n > 0, rs / pmax(n, 1), 0), FALSE,
                            get_sel(0L, target = 0.3, eff_lower_limit = d$eff_lower,
                                    tox_elim_rate = 0.3))
  expect_identical(s$obd, if (ref$obd > 0) ref$obd else NA_integer_)
  expect_equal(s$table$tox_score, unname(ts))
  expect_equal(s$table$eff_estimate, ifelse(n > 0, ref$probe, NA))
  expect_identical(s$table$n_pts, n)
  expect_identical(s$table$eligible, s$table$admissible & n > 0)
})

test_that("print methods", {
  local_reproducible_output(width = 100)
  d <- gboin_et_design(0.3, 0.5, tox_scores = c("G0-1" = 0, G2 = 0.5, G3 = 1, G4 = 1.5),
                       eff_scores = c(PD = 0, SD = 0.25, PR = 1, CR = 3), n_cohorts = 4)
  expect_snapshot({
    d
    decision_table(d, n_max = 4)
    simulate_oc(d, get_tox_p[1:3, ], get_eff_p[1:3, ], n_sims = 100, seed = 2,
                progress = FALSE)
    select_obd(d, n_doses = 3, dose = c(1, 1, 1, 2, 2, 2), tox_grade = c(0, 0, 1, 0, 2, 0),
               eff_grade = c(0, 1, 0, 1, 2, 1))
    next_dose(d, n_doses = 3, dose = c(1, 1, 1, 2, 2, 2), tox_grade = c(0, 0, 1, 0, 2, 0),
              eff_grade = c(0, 1, 0, 1, 2, 1))
  })
  oc <- simulate_oc(d, get_tox_p, get_eff_p, n_sims = 50, seed = 2, progress = FALSE,
                    keep_trials = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(oc), oc)
})

test_that("validation messages of the R API", {
  ok <- function(...) gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1),
                                      eff_scores = c(0, 1, 2), n_cohorts = 5, ...)
  bad_design <- list(
    list(quote(gboin_et_design(1.2, 0.5, c(0, 1), c(0, 1), 5)),
         "`target_tox` must be a single number strictly between 0 and 1, not 1.2."),
    list(quote(gboin_et_design(0.3, 0, c(0, 1), c(0, 1), 5)), "`target_eff` must be"),
    list(quote(gboin_et_design(0.3, 0.5, 1, c(0, 1), 5)),
         "`tox_scores` must be a numeric vector of at least 2 non-negative scores"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, -1, 1), c(0, 1), 5)), "`tox_scores` must be"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, 1), c(0, 0), 5)),
         "`eff_scores` must be .* with a positive largest score, not a double vector"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, 1), c(0, NA), 5)), "`eff_scores` must be"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), 0)), "`n_cohorts` must be"),
    list(quote(ok(cohort_size = 1.5)), "`cohort_size` must be a single whole number"),
    list(quote(ok(start_dose = 0)), "`start_dose` must be"),
    list(quote(ok(n_stop = NA)), "`n_stop` must be"),
    list(quote(ok(tox_lower = 0.3)), "`tox_lower` must be"),
    list(quote(ok(tox_upper = 1)), "`tox_upper` must be"),
    list(quote(ok(eff_lower = 0.6)), "`eff_lower` must be"),
    list(quote(ok(cutoff_tox = 1)), "`cutoff_tox` must be"),
    list(quote(ok(cutoff_eff = "a")), "`cutoff_eff` must be"),
    list(quote(ok(relaxed_elimination = NA)), "`relaxed_elimination` must be TRUE or FALSE"),
    list(quote(ok(obd_method = "best")), "`obd_method` must be one of \"max_efficacy\""),
    list(quote(ok(eff_model = "logistic")),
         "`eff_model` must be one of \"observed\", \"fractional_polynomial\", not \"logistic\"."),
    list(quote(ok(min_n_obd = -1)), "`min_n_obd` must be"),
    list(quote(ok(tox_penalty_threshold = 0)), "`tox_penalty_threshold` must be"),
    list(quote(ok(w1 = -1)), "`w1` must be a single number at least 0"),
    list(quote(ok(w2 = Inf)), "`w2` must be"),
    list(quote(ok(tox_high = 0.01)), "`tox_high` must be"),
    list(quote(ok(eff_high = 0.2)), "`eff_high` must be"),
    list(quote(ok(score_eff_tox = 101)), "`score_eff_tox` must be"),
    list(quote(ok(score_no_eff_no_tox = -1)), "`score_no_eff_no_tox` must be"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), n_cohorts = 10000,
                               cohort_size = 1000, n_stop = 1e6)),
         "A dose can reach 1000999 patients .* at most 5000 are supported"),
    list(quote(ok(cutoff_tox = 0.5)),
         "`cutoff_tox` must be high enough that a dose without toxicity is never eliminated"),
    list(quote(gboin_et_design(0.3, 0.95, c(0, 1), c(0, 1), 5, eff_lower = 0.9,
                               cutoff_eff = 0.5)),
         "`cutoff_eff` must be high enough that a dose where every patient has the highest")
  )
  for (cs in bad_design) expect_error(eval(cs[[1]]), cs[[2]], class = "dw_error")

  d <- ok()
  tp <- rbind(c(0.8, 0.15, 0.05), c(0.6, 0.3, 0.1))
  ep <- rbind(c(0.5, 0.4, 0.1), c(0.3, 0.5, 0.2))
  bad_sim <- list(
    list(quote(simulate_oc(d, tp[, 1:2], ep)),
         "`tox_prob` must have 3 columns (one per toxicity category of `tox_scores`), not 2."),
    list(quote(simulate_oc(d, c(0.8, 0.2), ep)), "`tox_prob` must be a numeric matrix"),
    list(quote(simulate_oc(d, rbind(tp, c(0.5, 0.4, 0.2)), rbind(ep, ep[1, ]))),
         "Each row of `tox_prob` must sum to 1 (the probabilities of the toxicity categories at one dose), but row 3 (dose 3) sums to 1.1."),
    list(quote(simulate_oc(d, tp, rbind(c(0.5, 0.4, 0.1), c(0.3, 0.5, 0.1)))),
         "Each row of `eff_prob` must sum to 1 (the probabilities of the efficacy categories at one dose), but row 2 (dose 2) sums to 0.9."),
    list(quote(simulate_oc(d, tp, ep[1, , drop = FALSE])),
         "`eff_prob` must have one row per dose like `tox_prob` (2), not 1."),
    list(quote(simulate_oc(d, tp, ep, rho = 2)), "`rho` must be a single number between -1 and 1"),
    list(quote(simulate_oc(d, tp, ep, n_sims = -1)), "`n_sims` must be"),
    list(quote(simulate_oc(d, tp, ep, seed = "x")), "`seed` must be"),
    list(quote(simulate_oc(d, tp, ep, progress = 1)), "`progress` must be TRUE or FALSE"),
    list(quote(simulate_oc(d, tp, ep, true_tox = 1)),
         "Unknown argument `true_tox` in simulate_oc(); check the spelling."),
    list(quote(simulate_oc(ok(start_dose = 3), tp, ep)),
         "`start_dose` of the design (3) must be one of the 2 doses of `tox_prob`.")
  )
  for (cs in bad_sim) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, class = "dw_error")

  one <- function(f, ...) {
    args <- modifyList(list(design = d, n_doses = 3, dose = c(1, 1, 2), tox_grade = c(0, 1, 2),
                            eff_grade = c(0, 0, 1)), list(...))
    do.call(f, args)
  }
  bad_trial <- list(
    list(list(n_doses = 0), "`n_doses` must be a single whole number from 1 to 1000, not 0."),
    list(list(dose = "a"), "`dose` must be a vector of dose levels, one per patient"),
    list(list(dose = c(1, 4, 2)), "`dose[2]` must be a dose level from 1 to 3 (`n_doses`), not 4."),
    list(list(dose = c(1, NA, 2)), "`dose[2]` must be a dose level from 1 to 3"),
    list(list(tox_grade = c(0, 1)),
         "`tox_grade` must have one element per patient (3, the length of `dose`), not 2."),
    list(list(tox_grade = c(0, 1, 3)),
         "`tox_grade[3]` must be a toxicity category from 0 to 2 (or one of \"Grade 0\", \"Grade 1\", \"Grade 2\"), not 3."),
    list(list(eff_grade = c(0, 0.5, 1)), "`eff_grade[2]` must be an efficacy category from 0 to 2"),
    list(list(eff_grade = c("PD", "x", "y")), "`eff_grade[1]` must be an efficacy category"),
    list(list(eff_grade = list(1, 2, 3)), "`eff_grade` must be a vector of efficacy categories"),
    list(list(foo = 1), "Unknown argument `foo`")
  )
  for (f in list(select_obd, next_dose)) {
    for (cs in bad_trial) {
      expect_error(do.call(one, c(list(f), cs[[1]])), cs[[2]], fixed = TRUE, class = "dw_error")
    }
  }
  expect_error(one(next_dose, current = 3),
               "`current` must be a dose that has treated a patient; dose 3 has none.")
  expect_error(one(next_dose, current = 4), "`current` must be a single whole number from 1 to 3")
  expect_error(decision_table(d, n_max = 6000), "`n_max` must be a single whole number from 1 to 5000")
  expect_error(decision_table(d, n_max = 101, values = TRUE),
               "`n_max` must be a single whole number from 1 to 100")
  expect_error(decision_table(d, values = NA), "`values` must be TRUE or FALSE")
  expect_error(decision_table(d, 5, foo = 2), "Unknown argument `foo` in decision_table()",
               fixed = TRUE)
  expect_error(decision_table(gboin_et_design(0.3, 0.5, c(0, 0.31, 0.77, 1.13, 1.5),
                                              c(0, 0.11, 0.53, 1), n_cohorts = 10),
                              n_max = 30, values = TRUE),
               "can reach more than 2000 quasi-event values")
})

test_that("the routines stop with a clear error on bad arguments", {
  cfg <- get_design_cfg(get_design(), get_tox_p, get_eff_p)
  call_sim <- function(...) {
    a <- modifyList(cfg, list(...))
    n <- if (is.null(a$n_sims)) 2L else a$n_sims
    a$n_sims <- NULL
    get_native_simulate(a, n)
  }
  # Non-matrix or unconvertible arguments fail in the call frame.
  expect_error(call_sim(tox_prob = c(1, 0.2)), "Not a matrix")
  expect_error(call_sim(rho = c(0, 1)), "Expecting a single value")
  bad <- list(
    list(list(n_sims = -1L), "`n_sims` must be a whole number of at least 0, not -1."),
    list(list(n_sims = NA_integer_), "`n_sims` must be a whole number of at least 0, not NA."),
    list(list(tox_scores = c(0, 1)),
         "`tox_prob` must have one row per toxicity category (2, the length of `tox_scores`), not 4."),
    list(list(tox_scores = 1), "`tox_scores` must hold a score for each of at least 2 categories, not 1."),
    list(list(eff_scores = c(0, NA, 1, 2)),
         "`eff_scores` must hold finite scores of at least 0; element 2 is NA."),
    list(list(eff_scores = c(0, 0, 0, 0)), "`eff_scores` must have a positive largest score"),
    list(list(tox_prob = cfg$tox_prob[, 0, drop = FALSE]),
         "`tox_prob` must have from 1 to 100000 columns (one per dose), not 0."),
    list(list(tox_prob = replace(cfg$tox_prob, 6, 1.5)),
         "`tox_prob` must hold probabilities in [0, 1]; element (2, 2) is 1.5."),
    list(list(tox_prob = replace(cfg$tox_prob, 7, NaN)),
         "`tox_prob` must hold probabilities in [0, 1]; element (3, 2) is NaN."),
    list(list(eff_prob = replace(cfg$eff_prob, 4, 0.9)),
         "`eff_prob` must hold probabilities of a category or more that do not increase with the category; element (4, 1) is 0.9, above element (3, 1), 0.1."),
    list(list(eff_prob = cfg$eff_prob[, 1:3]),
         "`eff_prob` must have one column per dose like `tox_prob` (4), not 3."),
    list(list(rho = 1.5), "`rho` must be a number between -1 and 1, not 1.5."),
    list(list(rho = NA_real_), "`rho` must be a number between -1 and 1, not NA."),
    list(list(cohort_sizes = c(3L, 0L, 3L)),
         "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is 0."),
    list(list(cohort_sizes = c(3L, NA)),
         "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is NA."),
    list(list(cohort_sizes = rep(.Machine$integer.max, 2)),
         "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 1 is 2147483647."),
    list(list(start_dose = 5L), "`start_dose` must be a whole number from 1 to 4, not 5."),
    list(list(start_dose = NA_integer_), "`start_dose` must be a whole number from 1 to 4, not NA."),
    list(list(n_stop = 0L), "`n_stop` must be a whole number of at least 1, not 0."),
    list(list(lambda_e = -0.1), "`lambda_e` must be a number between 0 and 1, not -0.1."),
    list(list(lambda_d = 0.1), "`lambda_d` must be a finite number in (0.1407002, 1], not 0.1."),
    list(list(eta_e = NaN), "`eta_e` must be a number between 0 and 1, not NaN."),
    list(list(tox_elim_rate = 2), "`tox_elim_rate` must be a number between 0 and 1, not 2."),
    list(list(eff_lower_limit = -1), "`eff_lower_limit` must be a number between 0 and 1, not -1."),
    list(list(cutoff_eli = Inf), "`cutoff_eli` must be a number between 0 and 1, not Inf."),
    list(list(cutoff_futility = NA_real_), "`cutoff_futility` must be a number between 0 and 1, not NA."),
    list(list(relaxed_elimination = NA_integer_),
         "`relaxed_elimination` must be a whole number, not NA."),
    list(list(n_sims = .Machine$integer.max, eff_prob = matrix(c(1, 0.5), 2, 4)[rep(1:2, c(1, 6e5)), ],
              eff_scores = seq(0, 1, length.out = 600001)),
         "`n_sims` asks for results of 5154033767243998 cells, more than the 2147483647 one call may return; run fewer trials per call."),
    # Results larger than one call may return are refused before anything is allocated.
    list(list(n_sims = 1000000000L), "`n_sims` asks for results of")
  )
  for (cs in bad) {
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(call_sim, cs[[1]]), cs[[2]], fixed = TRUE)
    expect_identical(.Random.seed, before)
  }

  n <- matrix(c(3L, 3L, 0L, 6L), 2)
  x <- matrix(c(1, 0.5, 0, 2), 2)
  call_sel <- function(...) {
    a <- modifyList(list(n_pts = n, tox_sum = x, resp_sum = x, eff_est = x / 6,
                         early_stop = c(FALSE, FALSE)), list(...))
    get_native_select(a$n_pts, a$tox_sum, a$resp_sum, a$eff_est, a$early_stop,
                      modifyList(get_sel(0L), a[setdiff(names(a), c("n_pts", "tox_sum",
                                                                    "resp_sum", "eff_est",
                                                                    "early_stop"))]))
  }
  expect_identical(call_sel()$reason, c(0L, 0L))
  bad <- list(
    list(list(n_pts = c(3L, 3L)), "Not a matrix"),
    list(list(n_pts = matrix(c(3L, -1L, 0L, 6L), 2)),
         "`n_pts` must hold whole numbers of at least 0; element 2 is -1."),
    list(list(n_pts = matrix(c(3L, NA, 0L, 6L), 2)),
         "`n_pts` must hold whole numbers of at least 0; element 2 is NA."),
    list(list(tox_sum = x[, 1, drop = FALSE]), "`tox_sum` must have the shape of `n_pts` (2 x 2), not 2 x 1."),
    list(list(resp_sum = rbind(x, x)), "`resp_sum` must have the shape of `n_pts` (2 x 2), not 4 x 2."),
    list(list(eff_est = x[1, , drop = FALSE]), "`eff_est` must have the shape of `n_pts`"),
    list(list(tox_sum = matrix(c(1, 0.5, 0.1, 2), 2)),
         "`tox_sum` must hold quasi-events from 0 to the patients at the dose; element (1, 2) is 0.1 with 0 patients."),
    list(list(resp_sum = matrix(c(1, 3.5, 0, 2), 2)),
         "`resp_sum` must hold quasi-events from 0 to the patients at the dose; element (2, 1) is 3.5 with 3 patients."),
    list(list(resp_sum = matrix(c(1, -0.5, 0, 2), 2)), "`resp_sum` must hold quasi-events"),
    list(list(eff_est = matrix(c(1, NA, 0, 2), 2)),
         "`eff_est` must hold finite numbers; element 2 is NA."),
    list(list(early_stop = FALSE), "`early_stop` must have 2 elements (one per row of `n_pts`), not 1."),
    list(list(tox_elim_rate = 1.1), "`tox_elim_rate` must be a number between 0 and 1, not 1.1."),
    list(list(cutoff_futility = NaN), "`cutoff_futility` must be a number between 0 and 1, not NaN."),
    list(list(min_n_obd = -1L), "`min_n_obd` must be a whole number of at least 0, not -1."),
    list(list(eff_model = NA_integer_), "`eff_model` must be a whole number, not NA."),
    list(list(method = NA_integer_), "`method` must be a whole number, not NA."),
    list(list(w2 = Inf), "`w2` must be a finite number, not Inf."),
    list(list(target = NA_real_), "`target` must be a finite number, not NA."),
    list(list(relaxed_elimination = NA_integer_),
         "`relaxed_elimination` must be a whole number, not NA.")
  )
  for (cs in bad) expect_error(do.call(call_sel, cs[[1]]), cs[[2]], fixed = TRUE)
  # An empty set of trials, and trials without doses, are answered.
  e <- call_sel(n_pts = n[0, , drop = FALSE], tox_sum = x[0, , drop = FALSE],
                resp_sum = x[0, , drop = FALSE], eff_est = x[0, , drop = FALSE],
                early_stop = logical(0))
  expect_identical(e$obd, integer(0))
  z <- matrix(0, 2, 0)
  e <- call_sel(n_pts = matrix(0L, 2, 0), tox_sum = z, resp_sum = z, eff_est = z)
  expect_identical(e$reason, c(2L, 2L))
})
