# BOIN-ET: the trial engine and the OBD selection against the reference model of
# helper-boin_et.R, the design tables, the R API and its validation.

# A configuration of the native routine with random lookup tables, so that every decision code,
# elimination pattern and move occurs; the outcome model, correlation, cohorts, start dose,
# stopping rule and elimination switch vary too.
et_random_cfg <- function() {
  N <- sample(1:5, 1)
  K <- sample(1:5, 1)
  cohort_sizes <- sample(1:3, K, replace = TRUE)
  n_max <- sum(cohort_sizes)
  t <- n_max + 1
  model <- sample(c(0L, 1L, 2L), 1)
  list(true_tox = round(runif(N, 0, 0.6), 2), true_eff = round(runif(N), 2),
       true_eff_no_tox = if (model == 1) round(runif(N), 2) else numeric(0),
       true_eff_tox = if (model == 1) round(runif(N), 2) else numeric(0),
       outcome_model = model, rho = sample(c(0, 0.5, -0.7, 1, 1e-12), 1),
       cohort_sizes = as.integer(cohort_sizes), start_dose = sample.int(N, 1),
       n_stop = sample(c(2L, 4L, 100L), 1),
       decision_table = sample(c(0L, 1L, 2L, 3L, 7L), t^3, replace = TRUE,
                               prob = c(0.25, 0.15, 0.2, 0.3, 0.1)),
       tox_ok_table = sample(c(1L, 0L, 2L), t^2, replace = TRUE, prob = c(0.88, 0.08, 0.04)),
       eff_ok_table = sample(c(1L, 0L), t^2, replace = TRUE, prob = c(0.88, 0.12)),
       table_n_max = as.integer(n_max), relaxed_elimination = sample(c(0L, 0L, 1L, 2L), 1))
}

# The configuration of a design under a scenario, as simulate_oc() passes it.
et_design_cfg <- function(design, true_tox, true_eff = NULL, rho = 0, true_eff_tox = NULL,
                          true_eff_no_tox = NULL) {
  cond <- !is.null(true_eff_tox)
  tab <- design$tables
  list(true_tox = true_tox,
       true_eff = if (cond) true_tox * true_eff_tox + (1 - true_tox) * true_eff_no_tox else
         true_eff,
       true_eff_no_tox = if (cond) true_eff_no_tox else numeric(0),
       true_eff_tox = if (cond) true_eff_tox else numeric(0),
       outcome_model = if (cond) 1L else 0L, rho = rho,
       cohort_sizes = rep(design$cohort_size, design$n_cohorts), start_dose = design$start_dose,
       n_stop = design$n_stop, decision_table = tab$decision, tox_ok_table = tab$tox_ok,
       eff_ok_table = tab$eff_ok, table_n_max = tab$table_n_max,
       relaxed_elimination = as.integer(design$relaxed_elimination))
}

# Native and reference under one seed: identical results, and the same number of uniforms.
expect_et_matches_reference <- function(cfg, n_sims, seed) {
  set.seed(seed)
  native <- et_native_simulate(cfg, n_sims)
  after_native <- .Random.seed
  set.seed(seed)
  ref <- et_ref_simulate(cfg, n_sims)
  expect_identical(native$n_pts, ref$n_pts)
  expect_identical(native$n_tox, ref$n_tox)
  expect_identical(native$n_resp, ref$n_resp)
  expect_identical(native$cohorts_used, ref$cohorts_used)
  expect_identical(native$stop_code, ref$stop_code)
  expect_identical(after_native, .Random.seed)
  native
}

test_that("the engine follows the reference model over random tables", {
  et_ref_reset_hits()
  set.seed(20240)
  cfgs <- replicate(60, et_random_cfg(), simplify = FALSE)
  codes <- integer(0)
  for (k in seq_along(cfgs)) {
    res <- expect_et_matches_reference(cfgs[[k]], 40, 1000 + k)
    codes <- c(codes, res$stop_code)
  }
  # Every branch of the rules was taken somewhere, and every stop code occurred.
  branches <- c("code0", "code1", "code2", "code_other", "neighbour_untried",
                "neighbour_single", "neighbour_tie2", "neighbour_tie3", "adm_carry",
                "adm_futile", "stop0", "stop1_floor", "stop1_down", "stop2", "stop4",
                "move_floor", "move_ceiling", "move_proposed", "move_down", "move_jump_up",
                "move_stay_up")
  expect_setequal(intersect(branches, ls(et_ref_hits)), branches)
  expect_setequal(unique(codes), 0:4)
})

test_that("the engine follows the reference model for BOIN-ET designs", {
  et_ref_reset_hits()
  d1 <- boin_et_design(0.3, 0.6, n_cohorts = 8, cohort_size = 3)
  d2 <- boin_et_design(0.3, 0.5, n_cohorts = 10, cohort_size = 2, start_dose = 2, n_stop = 9,
                       relaxed_elimination = TRUE, cutoff_eff = 0.8)
  d3 <- boin_et_design(0.25, 0.4, n_cohorts = 6, cohort_size = 1, n_elim_min = 2)
  cases <- list(
    # toxic from the start: elimination for toxicity
    et_design_cfg(d1, c(0.5, 0.6, 0.7), true_eff = c(0.5, 0.6, 0.7)),
    # little efficacy: futility
    et_design_cfg(d1, c(0.05, 0.1, 0.15, 0.2), true_eff = c(0.05, 0.1, 0.1, 0.15), rho = 0.4),
    et_design_cfg(d2, c(0.05, 0.15, 0.3, 0.5), true_eff = c(0.2, 0.4, 0.5, 0.5), rho = -0.3),
    et_design_cfg(d2, c(0.1, 0.2, 0.45), true_eff_tox = c(0.9, 0.5, 0.2),
                  true_eff_no_tox = c(0.1, 0.3, 0.6)),
    et_design_cfg(d3, c(0.02, 0.1, 0.3, 0.4, 0.5), true_eff = c(0.1, 0.3, 0.35, 0.35, 0.4)),
    et_design_cfg(d3, 0.2, true_eff = 0.1)
  )
  codes <- integer(0)
  for (k in seq_along(cases)) {
    codes <- c(codes, expect_et_matches_reference(cases[[k]], 150, 77 + k)$stop_code)
  }
  expect_true(all(c("adm_carry", "adm_futile", "stop0", "stop2") %in% ls(et_ref_hits)))
  expect_true(all(c(0L, 2L, 3L) %in% codes))
})

# A design whose decision table says stay and whose tables accept everything.
et_stay_cfg <- function(N = 3, K = 4, m = 3, ...) {
  t <- K * m + 1
  cfg <- list(true_tox = rep(0.3, N), true_eff = rep(0.6, N), true_eff_no_tox = numeric(0),
              true_eff_tox = numeric(0), outcome_model = 0L, rho = 0,
              cohort_sizes = rep(as.integer(m), K), start_dose = 2L, n_stop = 100L,
              decision_table = rep(1L, t^3), tox_ok_table = rep(1L, t^2),
              eff_ok_table = rep(1L, t^2), table_n_max = as.integer(t - 1),
              relaxed_elimination = 0L)
  utils::modifyList(cfg, list(...))
}

test_that("edge cases of the simulation", {
  cfg <- et_stay_cfg()
  # No trials: empty results of the right shape.
  r0 <- et_native_simulate(cfg, 0L)
  expect_identical(dim(r0$n_resp), c(0L, 3L))
  expect_identical(r0$stop_code, integer(0))
  # No cohorts: nothing drawn, code 3.
  set.seed(5)
  before <- .Random.seed
  r <- et_native_simulate(utils::modifyList(cfg, list(cohort_sizes = integer(0))), 4L)
  expect_identical(.Random.seed, before)
  expect_true(all(r$n_pts == 0L) && all(r$cohorts_used == 0L) && all(r$stop_code == 3L))
  # Stay everywhere: all patients at the start dose; n_stop ends the trial with code 2.
  r <- et_native_simulate(cfg, 5L)
  expect_true(all(r$n_pts[, 2] == 12L) && all(r$stop_code == 3L) && all(r$cohorts_used == 4L))
  r <- et_native_simulate(utils::modifyList(cfg, list(n_stop = 6L)), 5L)
  expect_true(all(r$n_pts[, 2] == 6L) && all(r$stop_code == 2L) && all(r$cohorts_used == 2L))
  # Conditional model with response exactly when toxic.
  r <- et_native_simulate(utils::modifyList(cfg, list(
    outcome_model = 1L, true_eff_no_tox = rep(0, 3), true_eff_tox = rep(1, 3))), 50L)
  expect_identical(r$n_resp, r$n_tox)
  # rho = 1: every patient with a toxicity also responds where efficacy exceeds toxicity.
  r <- et_native_simulate(utils::modifyList(cfg, list(rho = 1)), 50L)
  expect_true(all(r$n_resp >= r$n_tox) && any(r$n_tox > 0))
  # The correlation changes responses only.
  set.seed(9)
  a <- et_native_simulate(cfg, 30L)
  set.seed(9)
  b <- et_native_simulate(utils::modifyList(cfg, list(rho = 0.5)), 30L)
  expect_identical(a$n_tox, b$n_tox)
  expect_false(identical(a$n_resp, b$n_resp))
})

test_that("an escalation proposal at the highest dose", {
  # One dose, always escalate: the trial stays at the dose while it is admissible. When it is
  # not, no dose is admissible, which ends the trial with code 0 before the escalation is
  # looked at (standard and relaxed elimination alike).
  one <- et_stay_cfg(N = 1, K = 3, m = 1, start_dose = 1L)
  t <- 4
  one$decision_table <- rep(0L, t^3)
  r <- et_native_simulate(one, 3L)
  expect_true(all(r$n_pts == 3L) && all(r$stop_code == 3L))
  one$eff_ok_table[1 * t + 0:1 + 1] <- 0L
  for (relaxed in 0:1) {
    one$relaxed_elimination <- relaxed
    r <- et_native_simulate(one, 3L)
    expect_true(all(r$n_pts == 1L) && all(r$stop_code == 0L))
  }
  # Two doses, the upper one futile: code 4, or staying there with relaxed elimination.
  two <- et_stay_cfg(N = 2, K = 3, m = 1, start_dose = 2L, true_eff = c(1, 0))
  two$decision_table <- rep(0L, t^3)
  two$eff_ok_table[(1:3) * t + 0 + 1] <- 0L
  r <- et_native_simulate(two, 3L)
  expect_true(all(r$n_pts[, 2] == 1L) && all(r$stop_code == 4L))
  two$relaxed_elimination <- 1L
  r <- et_native_simulate(two, 3L)
  expect_true(all(r$n_pts[, 2] == 3L) && all(r$n_pts[, 1] == 0L) && all(r$stop_code == 3L))
})

test_that("the selection follows the reference model over random trials and all methods", {
  set.seed(31)
  reasons <- integer(0)
  for (method in c(0L, 1L, 2L, 3L, 9L)) {
    for (rep in 1:4) {
      N <- sample(1:5, 1)
      T <- 150
      n_max <- 9
      t <- n_max + 1
      n <- matrix(sample(c(0L, 0L, 1L, 3L, 6L, 9L), T * N, replace = TRUE), T, N)
      y <- matrix(vapply(n, function(k) sample(0:k, 1), 0L), T, N)
      x <- matrix(vapply(n, function(k) sample(0:k, 1), 0L), T, N)
      # Efficacy estimates on a coarse grid (many ties), some nudged below the rounding.
      e <- matrix(sample(seq(0, 1, by = 0.25), T * N, replace = TRUE), T, N)
      e <- e + matrix(sample(c(0, 0, 4e-11, -3e-11), T * N, replace = TRUE), T, N)
      stopped <- runif(T) < 0.1
      tox_tab <- sample(c(1L, 0L), t^2, replace = TRUE, prob = c(0.85, 0.15))
      eff_tab <- sample(c(1L, 0L), t^2, replace = TRUE, prob = c(0.85, 0.15))
      relaxed <- sample(0:1, 1)
      rule <- et_rule(method, target = sample(c(0.25, 1 / 3, 0.3), 1),
                      tox_penalty_threshold = sample(c(1 / 3, 0.2), 1),
                      eff_low = 0.25, eff_high = 0.75, tox_low = 0, tox_high = 2 / 3)
      native <- et_native_select(n, y, x, e, stopped, tox_tab, eff_tab, n_max, relaxed, rule)
      ref <- vapply(seq_len(T), function(r) {
        unlist(et_ref_select_one(n[r, ], y[r, ], x[r, ], e[r, ], stopped[r], tox_tab,
                                 eff_tab, n_max, relaxed, rule))
      }, integer(2))
      expect_identical(native$obd, ref[1, ], label = sprintf("method %d obd", method))
      expect_identical(native$reason, ref[2, ], label = sprintf("method %d reason", method))
      reasons <- c(reasons, ref[2, ])
    }
  }
  expect_setequal(unique(reasons), 0:2)
})

test_that("selection rules on small cases", {
  n_max <- 6
  t <- n_max + 1
  ok <- rep(1L, t^2)
  futile <- function(cells) {
    tab <- ok
    for (cl in cells) tab[cl[1] * t + cl[2] + 1] <- 0L
    tab
  }
  cases <- list(
    list(n = c(3, 3), y = c(0, 0), x = c(1, 1), e = c(0.2, 0.5), stop = TRUE, m = 0,
         obd = 0L, reason = 1L),
    list(n = c(0, 0), y = c(0, 0), x = c(0, 0), e = c(0, 0), m = 1, obd = 0L, reason = 2L),
    list(n = c(0, 3, 0), y = c(0, 2, 0), x = c(0, 0, 0), e = c(0, 0, 0), m = 2,
         obd = 2L, reason = 0L),
    list(n = c(0, 3, 0), y = c(0, 2, 0), x = c(0, 0, 0), e = c(0, 0, 0), m = 2,
         eff_tab = futile(list(c(3, 0))), obd = 0L, reason = 2L),
    # Method 0: rates 0, 0.25, 0.25 with target 0.25; the block top is dose 3.
    list(n = c(4, 4, 4), y = c(0, 1, 1), x = c(0, 0, 0), e = c(0.2, 0.3, 0.6), m = 0,
         target = 0.25, obd = 3L, reason = 0L),
    list(n = c(4, 4, 4), y = c(0, 1, 1), x = c(0, 0, 0), e = c(0.2, 0.5, 0.5), m = 0,
         target = 0.25, obd = 2L, reason = 0L),
    list(n = c(4, 4, 4), y = c(0, 1, 1), x = c(0, 0, 0), e = c(0.7, 0.7, 0.5), m = 0,
         target = 0.25, obd = 1L, reason = 0L),
    # Method 0: doses above the estimated MTD are not considered.
    list(n = c(6, 6, 6), y = c(0, 2, 4), x = c(0, 0, 0), e = c(0.1, 0.2, 0.9), m = 0,
         target = 0.3, obd = 2L, reason = 0L),
    # Method 0: equal up to ten decimals goes to the lower dose.
    list(n = c(3, 3), y = c(0, 0), x = c(0, 0), e = c(0.4, 0.40000000001), m = 0,
         obd = 1L, reason = 0L),
    list(n = c(3, 3), y = c(0, 0), x = c(0, 0), e = c(0.4, 0.4000001), m = 0,
         obd = 2L, reason = 0L),
    # An inadmissible (futile) dose at the top of the block is never the OBD.
    list(n = c(3, 3, 6), y = c(0, 1, 2), x = c(0, 1, 0), e = c(0.1, 0.2, 0.9), m = 0,
         eff_tab = futile(list(c(6, 0))), obd = 2L, reason = 0L),
    # Method 1: no extra penalty at the threshold itself; the penalty just above it.
    list(n = c(4, 4), y = c(0, 1), x = c(0, 0), e = c(0.2, 0.5), m = 1, thr = 0.25,
         obd = 2L, reason = 0L),
    list(n = c(4, 4), y = c(0, 1), x = c(0, 0), e = c(0.2, 0.5), m = 1, thr = 0.2,
         obd = 1L, reason = 0L),
    # Method 2: no efficacy above eff_low anywhere: utility 0, lowest admissible dose.
    list(n = c(3, 4, 3), y = c(0, 0, 1), x = c(0, 0, 0), e = c(0.1, 0.3, 0.2), m = 2,
         tox_tab = futile(list(c(3, 0))), relaxed = 1L, obd = 2L, reason = 0L),
    list(n = c(3, 3, 3), y = c(0, 0, 1), x = c(0, 0, 0), e = c(0.1, 0.5, 0.7), m = 2,
         obd = 2L, reason = 0L),
    # Method 3 (and any other code): scores 40 and 60; 100 * pE(1 - pT) dominates.
    list(n = c(3, 3), y = c(0, 3), x = c(0, 0), e = c(0.5, 1), m = 3, obd = 1L, reason = 0L),
    list(n = c(3, 3), y = c(0, 0), x = c(0, 0), e = c(0.3, 0.31), m = 5, obd = 2L, reason = 0L)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    rule <- et_rule(cs$m, target = if (is.null(cs$target)) 0.3 else cs$target,
                    tox_penalty_threshold = if (is.null(cs$thr)) 0.3 else cs$thr)
    tox_tab <- if (is.null(cs$tox_tab)) ok else cs$tox_tab
    eff_tab <- if (is.null(cs$eff_tab)) ok else cs$eff_tab
    relaxed <- if (is.null(cs$relaxed)) 0L else cs$relaxed
    mat <- function(v) matrix(as.integer(v), nrow = 1)
    res <- et_native_select(mat(cs$n), mat(cs$y), mat(cs$x), matrix(cs$e, nrow = 1),
                            isTRUE(cs$stop), tox_tab, eff_tab, n_max, relaxed, rule)
    expect_identical(c(res$obd, res$reason), c(cs$obd, cs$reason), label = paste("case", k))
    ref <- et_ref_select_one(cs$n, cs$y, cs$x, cs$e, isTRUE(cs$stop), tox_tab, eff_tab, n_max,
                             relaxed, rule)
    expect_identical(c(ref$obd, ref$reason), c(cs$obd, cs$reason), label = paste("ref", k))
  }
})

test_that("boundaries follow the published method", {
  b <- boin_et_boundaries(0.3, 0.6)
  # lambda_2 is BOIN's de-escalation boundary for phi_2 = 1.4 phi (0.359 for a target of 0.3).
  expect_equal(unname(b["lambda_2"]), unname(boin_boundaries(0.3)["lambda_d"]))
  expect_equal(round(unname(b["lambda_2"]), 3), 0.359)
  # Each boundary equates the binomial log-likelihoods of its two neighbouring hypotheses.
  ll <- function(r, p) r * log(p) + (1 - r) * log(1 - p)
  expect_equal(ll(b[["lambda_1"]], 0.045), ll(b[["lambda_1"]], 0.3))
  expect_equal(ll(b[["lambda_2"]], 0.3), ll(b[["lambda_2"]], 0.42))
  expect_equal(ll(b[["eta_1"]], 0.36), ll(b[["eta_1"]], 0.6))
  b2 <- boin_et_boundaries(0.25, 0.5, tox_lower = 0.05, tox_upper = 0.35, eff_lower = 0.3)
  expect_equal(ll(b2[["lambda_1"]], 0.05), ll(b2[["lambda_1"]], 0.25))
  expect_equal(ll(b2[["eta_1"]], 0.3), ll(b2[["eta_1"]], 0.5))
})

test_that("default boundaries are the published ones for targets 0.3 and 0.6", {
  b <- boin_et_boundaries(0.3, 0.6)
  expect_identical(round(unname(b), 2), c(0.14, 0.36, 0.48))
  expect_equal(unname(b), c(0.1407, 0.3589, 0.4789), tolerance = 1e-3)
  # The published lambda_1 = 0.14 escalates at 2 toxicities in 15 patients, 3 in 24 and 4 in 30
  # (without responses); the lower limit 0.1 phi (lambda_1 = 0.124) does not.
  d <- boin_et_design(0.3, 0.6, n_cohorts = 10)
  d10 <- boin_et_design(0.3, 0.6, n_cohorts = 10, tox_lower = 0.03)
  t <- d$tables$table_n_max + 1L
  code <- function(design, n, x) design$tables$decision[((n - 1L) * t + x) * t + 0L + 1L]
  for (k in list(c(15, 2), c(24, 3), c(30, 4))) {
    expect_identical(code(d, k[1], k[2]), 0L)
    expect_identical(code(d10, k[1], k[2]), 3L)
  }
  # The published boundaries minimise, on a grid of 0.01, the probability of an incorrect decision
  # over the six equally likely hypotheses, averaged over 1 to 36 patients: escalate under
  # (phi_1, delta_1), stay under (phi_1, delta) and (phi, delta), go to the neighbour with the best
  # efficacy under (phi, delta_1), de-escalate under phi_2.
  incorrect <- function(l1, l2, e1, p1, nmax = 36) {
    mean(vapply(seq_len(nmax), function(n) {
      x <- 0:n
      P <- function(keep, p) sum(dbinom(x[keep], n, p))
      A <- function(p) P(x <= n * l1 + 1e-9, p)
      AB <- function(p) P(x < n * l2 - 1e-9, p)
      G <- function(q) P(x <= n * e1 + 1e-9, q)
      right <- A(p1) * G(0.36) + AB(p1) * (1 - G(0.6)) + (AB(0.3) - A(0.3)) * G(0.36) +
        AB(0.3) * (1 - G(0.6)) + 2 * (1 - AB(0.42))
      1 - right / 6
    }, 0))
  }
  best <- incorrect(0.14, 0.35, 0.48, 0.045)
  for (step in list(c(-0.01, 0, 0), c(0.01, 0, 0), c(0, -0.01, 0), c(0, 0.01, 0),
                    c(0, 0, -0.01), c(0, 0, 0.01))) {
    v <- c(0.14, 0.35, 0.48) + step
    expect_gt(incorrect(v[1], v[2], v[3], 0.045), best)
  }
  # With phi_1 = 0.1 phi the minimiser's lambda_1 is 0.12, not the published 0.14.
  expect_lt(incorrect(0.12, 0.35, 0.48, 0.03), incorrect(0.14, 0.35, 0.48, 0.03))
})

test_that("design tables hold the rules for every reachable count", {
  d <- boin_et_design(0.3, 0.6, n_cohorts = 4, cohort_size = 3, n_stop = 5, cutoff_eff = 0.8)
  tab <- d$tables
  expect_identical(tab$table_n_max, 7L)  # min(12, 5 - 1 + 3)
  t <- 8L
  expect_length(tab$decision, t^3)
  expect_length(tab$tox_ok, t^2)
  for (n in 0:7) {
    for (x in 0:n) {
      p_tox <- 1 - pbeta(0.3, x + 1, n - x + 1)
      p_fut <- pbeta(d$eff_lower, x + 1, n - x + 1)
      expect_identical(tab$tox_ok[n * t + x + 1] == 1L, n < 3 || p_tox <= 0.95)
      expect_identical(tab$eff_ok[n * t + x + 1] == 1L, n < 3 || p_fut <= 0.8)
      if (n == 0) next
      for (xe in 0:n) {
        pt <- x / n
        pe <- xe / n
        want <- if (pt <= d$lambda_1 && pe <= d$eta_1) 0L else if (pt >= d$lambda_2) 2L else
          if (pe > d$eta_1) 1L else 3L
        expect_identical(tab$decision[((n - 1) * t + x) * t + xe + 1], want)
      }
    }
  }
  expect_true(any(tab$tox_ok == 0L) && any(tab$eff_ok == 0L))
  # The largest n_stop switches the rule off: the cohorts bound the counts.
  big <- boin_et_design(0.3, 0.6, n_cohorts = 4, cohort_size = 3, n_stop = .Machine$integer.max)
  expect_identical(big$tables$table_n_max, 12L)
})

test_that("simulate_oc runs the engine and the selection as the reference model does", {
  d <- boin_et_design(0.3, 0.6, n_cohorts = 6, cohort_size = 3, obd_method = "utility_scoring")
  tox <- c(0.05, 0.15, 0.3, 0.5)
  eff <- c(0.2, 0.45, 0.6, 0.6)
  oc <- simulate_oc(d, tox, true_eff = eff, rho = 0.3, n_sims = 1200, seed = 11,
                    progress = FALSE, keep_trials = TRUE)
  expect_s3_class(oc, c("boin_et_oc", "dw_oc"))
  cfg <- et_design_cfg(d, tox, true_eff = eff, rho = 0.3)
  set.seed(11)
  ref <- et_ref_simulate(cfg, 1200)
  expect_identical(oc$trials$n_pts, ref$n_pts)
  expect_identical(oc$trials$n_resp, ref$n_resp)
  expect_identical(oc$trials$stop_code, ref$stop_code)
  rule <- et_rule(3)
  sel <- vapply(seq_len(1200), function(i) {
    e <- ifelse(ref$n_pts[i, ] > 0, ref$n_resp[i, ] / pmax(ref$n_pts[i, ], 1), 0)
    et_ref_select_one(ref$n_pts[i, ], ref$n_tox[i, ], ref$n_resp[i, ], e,
                      ref$stop_code[i] %in% 0:1, cfg$tox_ok_table, cfg$eff_ok_table,
                      cfg$table_n_max, 0L, rule)$obd
  }, 0L)
  expect_identical(oc$trials$obd, ifelse(sel > 0L, sel, NA_integer_))
  expect_equal(oc$doses$selected_pct, 100 * tabulate(sel, 4) / 1200)
  expect_equal(oc$doses$Responses_mean, colMeans(ref$n_resp))
  expect_equal(oc$overall$mean[1], mean(rowSums(ref$n_pts)))
  expect_identical(oc$selection_name, "OBD")
  # Reproducible with a seed, and the caller's stream is left alone.
  set.seed(3)
  before <- .Random.seed
  oc2 <- simulate_oc(d, tox, true_eff = eff, rho = 0.3, n_sims = 1200, seed = 11,
                     progress = FALSE, keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(oc2$trials, oc$trials)
})

test_that("simulate_oc with the conditional outcome model", {
  d <- boin_et_design(0.3, 0.6, n_cohorts = 5, cohort_size = 3, relaxed_elimination = TRUE,
                      obd_method = "utility_weighted")
  tox <- c(0.1, 0.3, 0.5)
  e_t <- c(0.5, 0.7, 0.8)
  e_n <- c(0.2, 0.4, 0.6)
  oc <- simulate_oc(d, tox, true_eff_tox = e_t, true_eff_no_tox = e_n, n_sims = 300,
                    seed = 4, progress = FALSE, keep_trials = TRUE)
  expect_equal(oc$doses$`True efficacy`, tox * e_t + (1 - tox) * e_n)
  set.seed(4)
  ref <- et_ref_simulate(et_design_cfg(d, tox, true_eff_tox = e_t, true_eff_no_tox = e_n), 300)
  expect_identical(oc$trials$n_resp, ref$n_resp)
  expect_identical(oc$trials$stop_code, ref$stop_code)
})

test_that("select_obd applies the design to one trial", {
  d <- boin_et_design(0.3, 0.6, n_cohorts = 10, cohort_size = 3)
  n <- c(3, 6, 12, 9, 0)
  y <- c(0, 1, 2, 4, 0)
  x <- c(0, 2, 7, 6, 0)
  s <- select_obd(d, n_pts = n, n_tox = y, n_resp = x)
  expect_s3_class(s, "boin_et_obd")
  ref <- et_ref_select_one(n, y, x, ifelse(n > 0, x / pmax(n, 1), 0), FALSE, d$tables$tox_ok,
                           d$tables$eff_ok, d$tables$table_n_max, 0L, et_rule(0))
  expect_identical(s$obd, ref$obd)
  expect_equal(s$table$tox_estimate, c(0, 1 / 6, 1 / 6, 4 / 9, NA))
  # Counts beyond the design's tables and a dose too toxic (with standard elimination).
  s2 <- select_obd(d, n_pts = c(40, 40), n_tox = c(5, 30), n_resp = c(20, 35))
  expect_identical(s2$obd, 1L)
  expect_identical(s2$table$admissible, c(TRUE, FALSE))
  s3 <- select_obd(d, n_pts = c(6, 3), n_tox = c(5, 0), n_resp = c(3, 3))
  expect_true(is.na(s3$obd))
  expect_identical(s3$reason_code, 2L)
  expect_match(s3$reason, "no dose both tried and admissible")
})

test_that("print methods", {
  d <- boin_et_design(0.3, 0.6, n_cohorts = 4, cohort_size = 3)
  expect_snapshot(print(d), cran = TRUE)
  expect_snapshot(print(select_obd(d, n_pts = c(3, 6, 3), n_tox = c(0, 1, 2),
                                   n_resp = c(1, 4, 2))), cran = TRUE)
  oc <- simulate_oc(d, c(0.1, 0.2, 0.4), true_eff = c(0.3, 0.6, 0.6), n_sims = 200, seed = 2,
                    progress = FALSE)
  expect_snapshot(print(oc), cran = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(oc), oc)
})

test_that("validation messages", {
  expect_error(boin_et_boundaries(1.2, 0.6), "`target_tox` must be a single number strictly between 0 and 1, not 1.2.")
  expect_error(boin_et_boundaries(0.3, 0), "`target_eff` must be a single number")
  expect_error(boin_et_boundaries(0.3, 0.6, tox_lower = 0.3), "`tox_lower` must be")
  expect_error(boin_et_boundaries(0.3, 0.6, tox_upper = 1), "`tox_upper` must be")
  expect_error(boin_et_boundaries(0.3, 0.6, eff_lower = 0.7), "`eff_lower` must be")
  ok <- function(...) boin_et_design(0.3, 0.6, n_cohorts = 5, ...)
  expect_error(boin_et_design(0.3, 0.6, n_cohorts = 0), "`n_cohorts` must be a single whole number from 1")
  expect_error(ok(cohort_size = 1.5), "`cohort_size` must be a single whole number")
  expect_error(ok(start_dose = 0), "`start_dose` must be")
  expect_error(ok(n_stop = NA), "`n_stop` must be")
  expect_error(ok(cutoff_tox = 1), "`cutoff_tox` must be")
  expect_error(ok(cutoff_eff = "a"), "`cutoff_eff` must be")
  expect_error(ok(n_elim_min = 0), "`n_elim_min` must be")
  expect_error(ok(relaxed_elimination = NA), "`relaxed_elimination` must be TRUE or FALSE, not NA.")
  expect_error(ok(obd_method = "best"), "`obd_method` must be one of \"max_efficacy\", .*, not \"best\".")
  expect_error(ok(obd_method = c("max_efficacy", "utility_scoring")), "`obd_method` must be one of")
  expect_error(ok(tox_penalty_threshold = 0), "`tox_penalty_threshold` must be")
  expect_error(ok(w1 = -1), "`w1` must be a single number at least 0")
  expect_error(ok(w2 = Inf), "`w2` must be")
  expect_error(ok(tox_low = -0.1), "`tox_low` must be")
  expect_error(ok(tox_high = 0.03), "`tox_high` must be")
  expect_error(ok(eff_low = 2), "`eff_low` must be")
  expect_error(ok(eff_high = 0.2), "`eff_high` must be")
  expect_error(ok(score_no_eff_no_tox = 101), "`score_no_eff_no_tox` must be")
  expect_error(ok(score_eff_tox = -1), "`score_eff_tox` must be")
  expect_error(boin_et_design(0.3, 0.6, n_cohorts = 100, cohort_size = 3, n_stop = 1000),
               "A dose can reach 300 patients .* at most 200 are supported")
  expect_error(boin_et_design(0.01, 0.6, n_cohorts = 5, cutoff_tox = 0.9),
               "`cutoff_tox` must be high enough that a dose without toxicities")
  expect_error(boin_et_design(0.3, 0.99, n_cohorts = 5, eff_lower = 0.95, cutoff_eff = 0.5),
               "`cutoff_eff` must be high enough that a dose where every patient")

  d <- ok()
  expect_error(simulate_oc(d, true_tox = c(0.1, 1.2), true_eff = c(0.1, 0.2)), "`true_tox[2]` must be a probability", fixed = TRUE)
  expect_error(simulate_oc(d, true_tox = c(0.1, 0.2)), "`true_eff` must be given")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = 0.3), "`true_eff` must be of length 2")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), rho = 1.5), "`rho` must be a single number between -1 and 1")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), true_eff_tox = c(0.1, 0.2)),
               "Give either `true_eff`")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff_tox = c(0.1, 0.2)), "`true_eff_no_tox` must be")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff_tox = c(0.1, 0.2),
                           true_eff_no_tox = c(0.1, NA)),
               "`true_eff_no_tox[2]` must be a probability in [0, 1], not NA", fixed = TRUE)
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff_tox = c(0.1, 0.2),
                           true_eff_no_tox = c(0.1, 0.2), rho = 0.5),
               "`rho` applies only to the correlated model")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), n_sims = -1), "`n_sims` must be")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), seed = "x"), "`seed` must be")
  expect_error(simulate_oc(d, c(0.1, 0.2), true_eff = c(0.1, 0.2), progress = 1), "`progress` must be TRUE or FALSE")
  expect_error(simulate_oc(boin_et_design(0.3, 0.6, 5, start_dose = 3), c(0.1, 0.2),
                           true_eff = c(0.1, 0.2)),
               "`start_dose` of the design \\(3\\) must be one of the 2 doses")

  expect_error(select_obd(d, n_pts = c(3, -1), n_tox = c(0, 0), n_resp = c(0, 0)), "`n_pts[2]` must be a whole number of at least 0, not -1.", fixed = TRUE)
  expect_error(select_obd(d, n_pts = c(3, 3), n_tox = c(4, 0), n_resp = c(0, 0)),
               "`n_tox` must not exceed `n_pts` at any dose, but dose 1 has 4 events among 3 patients.")
  expect_error(select_obd(d, n_pts = c(3, 3), n_tox = c(0, 0), n_resp = c(0, 5)),
               "`n_resp` must not exceed `n_pts` at any dose, but dose 2 has 5 events")
  expect_error(select_obd(d, n_pts = c(3, 3), n_tox = c(0, 0), n_resp = 0), "`n_resp` must be of length 2")
  expect_error(select_obd(d, n_pts = c(3, 2001), n_tox = c(0, 0), n_resp = c(0, 0)),
               "`n_pts` must be at most 2000 at every dose, not 2001.")
  expect_error(select_obd(list(), 1), "`design` must be a design object of this package")
})
