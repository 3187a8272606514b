# BOIN-ETC: the trial engine and the OBDC selection against the reference model of
# helper-boin_etc.R, the single-trial rules, the R API and its validation. The isotonic fit itself
# is tested in test-core.R.

# A configuration of the native routine with random lookup tables, so that every decision code,
# exclusion and move occurs; grid, outcome model, correlation, cohorts, stopping and the three
# switches vary too.
etc_random_cfg <- function() {
  A <- sample(1:4, 1)
  B <- sample(2:4, 1)
  AB <- A * B
  K <- sample(1:12, 1)
  cs <- sample(1:3, K, replace = TRUE)
  n_max <- sum(cs)
  t <- n_max + 1
  model <- sample(c(0L, 1L, 2L), 1)
  list(n_dose_a = A, n_dose_b = B, true_tox = round(runif(AB, 0, 0.5), 2),
       true_eff = round(runif(AB), 2),
       true_eff_no_tox = if (model == 1) round(runif(AB), 2) else numeric(0),
       true_eff_tox = if (model == 1) round(runif(AB), 2) else numeric(0),
       outcome_model = model, rho = sample(c(0, 0.5, -0.7, 1, 1e-12), 1),
       cohort_sizes = as.integer(cs), etc_partition = sample(c(0L, 1L, 2L, 5L), 1),
       etc_same_column = sample(0:1, 1), etc_neighbour_variant = sample(0:2, 1),
       n_stop = sample(c(2L, 4L, 6L, 100L), 1), table_n_max = as.integer(n_max),
       decision_table = sample(c(0L, 1L, 2L, 3L, 7L), t^3, replace = TRUE,
                               prob = c(0.3, 0.1, 0.2, 0.35, 0.05)),
       tox_ok_table = sample(c(1L, 0L), t^2, replace = TRUE, prob = c(0.9, 0.1)))
}

# The configuration simulate_oc() passes for a design and a scenario (correlated model).
etc_design_cfg <- function(design, true_tox, true_eff, rho = 0) {
  sw <- Dosewright:::boin_etc_switches(design)
  tab <- design$tables
  list(n_dose_a = design$n_dose_a, n_dose_b = design$n_dose_b, true_tox = as.vector(true_tox),
       true_eff = as.vector(true_eff), true_eff_no_tox = numeric(0), true_eff_tox = numeric(0),
       outcome_model = 0L, rho = rho,
       cohort_sizes = rep(as.integer(design$cohort_size), design$n_cohorts),
       etc_partition = sw$partition, etc_same_column = sw$same_column,
       etc_neighbour_variant = sw$neighbour, n_stop = design$n_stop,
       table_n_max = tab$table_n_max, decision_table = tab$decision, tox_ok_table = tab$tox_ok)
}

# Native and reference under one seed: identical results, and the same uniforms consumed.
expect_etc_matches_reference <- function(cfg, n_sims, seed) {
  force(cfg)
  set.seed(seed)
  native <- etc_native_simulate(cfg, n_sims)
  after <- .Random.seed
  set.seed(seed)
  ref <- etc_ref_simulate(cfg, n_sims)
  expect_identical(native, ref)
  expect_identical(after, .Random.seed)
  native
}

test_that("the engine follows the reference model over random tables and switches", {
  etc_ref_reset_hits()
  set.seed(20250)
  codes <- integer(0)
  for (k in 1:70) {
    codes <- c(codes, expect_etc_matches_reference(etc_random_cfg(), 30, 500 + k)$stop_code)
  }
  branches <- c("escalate", "escalate_blocked", "escalate_end", "de-escalate",
                "de-escalate_start", "stay", "neighbour_untried", "neighbour_best",
                "neighbour_tie", "neighbour_none", "excluded", "budget", "next_L", "next_row",
                "row_start_later", "later_subtrial_failed")
  expect_setequal(intersect(branches, ls(etc_ref_hits)), branches)
  expect_setequal(unique(codes), 0:2)
})

test_that("the engine follows the reference model for BOIN-ETC designs", {
  tox <- rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.35, 0.45), c(0.20, 0.35, 0.50, 0.60))
  eff <- rbind(c(0.20, 0.35, 0.50, 0.55), c(0.30, 0.60, 0.65, 0.65), c(0.45, 0.65, 0.70, 0.70))
  mk <- function(...) boin_etc_design(0.3, 0.6, n_dose_a = 3, n_dose_b = 4, ...)
  cases <- list(
    list(d = mk(n_cohorts = 20), rho = 0),
    list(d = mk(n_cohorts = 20, n_stop = 9, row_start = "lower_column"), rho = 0.4),
    list(d = mk(n_cohorts = 16, cohort_size = 2, row_start = "first", neighbour = "window"),
         rho = -0.3),
    list(d = mk(n_cohorts = 30, partition = "nested", n_stop = 6), rho = 0)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    expect_etc_matches_reference(etc_design_cfg(cs$d, tox, eff, cs$rho), 40, 90 + k)
  }
  # A toxic grid: the lowest combination is excluded early.
  hot <- etc_design_cfg(mk(n_cohorts = 10), tox + 0.4, eff)
  r <- expect_etc_matches_reference(hot, 60, 7)
  expect_true(any(r$stop_code == 0L))
})

# A design whose decision table says `code` everywhere and whose toxicity table accepts all.
etc_fixed_cfg <- function(A, B, K, code = 1L, m = 1L, n_stop = 100L, ...) {
  t <- K * m + 1
  cfg <- list(n_dose_a = A, n_dose_b = B, true_tox = rep(0.2, A * B),
              true_eff = rep(0.5, A * B), true_eff_no_tox = numeric(0),
              true_eff_tox = numeric(0), outcome_model = 0L, rho = 0,
              cohort_sizes = rep(as.integer(m), K), etc_partition = 0L, etc_same_column = 1L,
              etc_neighbour_variant = 0L, n_stop = as.integer(n_stop),
              table_n_max = as.integer(t - 1), decision_table = rep(as.integer(code), t^3),
              tox_ok_table = rep(1L, t^2))
  utils::modifyList(cfg, list(...))
}

test_that("subtrial paths and the order of the subtrials", {
  path <- function(A, B, sub) Dosewright:::etc_path(A, B, sub)
  # Nested L paths of a 3 x 3 grid: the L through column 1 and row 3, then column 2 rows 1..2
  # with row 2 column 3, then column 3 row 1; together they cover the grid once.
  L <- lapply(0:2, function(j) path(3L, 3L, list(kind = "L", j = j)))
  expect_identical(L[[1]], c(1L, 2L, 3L, 6L, 9L))
  expect_identical(L[[2]], c(4L, 5L, 8L))
  expect_identical(L[[3]], 7L)
  expect_identical(path(3L, 4L, list(kind = "row", o = 1L)), c(5L, 8L, 11L))
  # In the simulation with one cohort per subtrial (n_stop 1): nested subtrials visit the first
  # combination of each path once, in order.
  cfg <- etc_fixed_cfg(3L, 3L, K = 6L, code = 1L, n_stop = 1L, etc_partition = 2L)
  r <- etc_native_simulate(cfg, 5L)
  expect_true(all(r$n_subtrials == 3L) && all(r$stop_code == 1L) && all(r$cohorts_used == 3L))
  expect_identical(unique(matrix(r$n_pts, 5)), matrix(c(1L, 0L, 0L, 1L, 0L, 0L, 1L, 0L, 0L), 1))
  # A single level of drug A: the first path is the row; a result beyond its first column ends
  # the trial.
  one <- etc_fixed_cfg(1L, 4L, K = 8L, code = 0L, n_stop = 2L)
  r <- etc_native_simulate(one, 3L)
  expect_true(all(r$stop_code == 1L) && all(r$n_subtrials == 1L))
  expect_identical(as.vector(r$n_pts[1, , ]), c(1L, 1L, 1L, 2L))
  # A first result at the lowest combination: the row subtrials start (and end) at row 1.
  low <- etc_fixed_cfg(3L, 3L, K = 8L, code = 1L, n_stop = 2L)
  r <- etc_native_simulate(low, 3L)
  expect_true(all(r$n_subtrials == 2L) && all(r$stop_code == 1L))
  expect_identical(r$n_pts[1, , ], rbind(c(2L, 2L, 0L), c(0L, 0L, 0L), c(0L, 0L, 0L)))
  # One level of drug A and a first result at the lowest combination: the row subtrial runs over
  # the first path's row once more, so its first combination can take a cohort beyond
  # n_stop - 1 + cohort size. Cohorts of 1, n_stop 2, no toxicity, response only at (1, 2):
  # up, stay, down, stay (result (1, 1)), then the row subtrial treats (1, 2) a third time.
  t <- 4L
  dec <- rep(1L, t^3)
  code_at <- function(n, xe) ((n - 1L) * t + 0L) * t + xe + 1L
  dec[code_at(1L, 0L)] <- 0L
  dec[code_at(2L, 2L)] <- 2L
  rev <- etc_fixed_cfg(1L, 2L, K = 5L, n_stop = 2L, true_tox = c(0, 0), true_eff = c(0, 1),
                       table_n_max = 3L, decision_table = dec, tox_ok_table = rep(1L, t^2))
  r <- expect_etc_matches_reference(rev, 2L, 1L)
  expect_identical(r$n_pts[1, , ], c(2L, 3L))
  expect_identical(r$n_subtrials, c(2L, 2L))
  short <- utils::modifyList(rev, list(table_n_max = 2L, decision_table = rep(1L, 27),
                                       tox_ok_table = rep(1L, 9)))
  expect_error(etc_native_simulate(short, 1L),
               "`table_n_max` must cover every count a combination can reach \\(3 patients")
  expect_identical(boin_etc_design(0.3, 0.6, 1, 3, 10, n_stop = 6)$tables$table_n_max, 11L)
  expect_identical(boin_etc_design(0.3, 0.6, 1, 3, 10, n_stop = 6,
                                   partition = "nested")$tables$table_n_max, 8L)
  # The cohorts are shared: a subtrial that uses the last cohort ends the trial (code 2).
  r <- etc_native_simulate(etc_fixed_cfg(3L, 3L, K = 3L, code = 1L, n_stop = 100L), 3L)
  expect_true(all(r$stop_code == 2L) && all(r$n_subtrials == 1L) && all(r$n_pts[, 1, 1] == 3L))
  # One trial per call draws nothing beyond its patients with an untried next combination: the
  # neighbour rule moves there without a uniform (two per patient in all).
  nb <- etc_fixed_cfg(3L, 3L, K = 4L, code = 3L, n_stop = 100L)
  set.seed(3)
  r <- etc_native_simulate(nb, 1L)
  after <- .Random.seed
  set.seed(3)
  invisible(runif(8))
  expect_identical(after, .Random.seed)
  expect_identical(as.vector(r$n_pts), c(1L, 1L, 1L, 0L, 0L, 1L, 0L, 0L, 0L))
  # No trials: empty arrays of the grid's shape.
  r0 <- etc_native_simulate(nb, 0L)
  expect_identical(dim(r0$excluded), c(0L, 3L, 3L))
  expect_identical(r0$stop_code, integer(0))
})

test_that("the fixed-window neighbour rule may enter an excluded untried combination", {
  # A row path of three combinations; toxicity at the second becomes unacceptable, which excludes
  # it and the third. Comparing the neighbours then moves to the untried, excluded third one only
  # with the fixed window; otherwise to the first, the only open tried neighbour.
  n <- c(3L, 3L, 0L)
  resp <- c(1L, 2L, 0L)
  for (variant in 0:2) {
    st <- Dosewright:::etc_after_cohort(2L, n, resp, logical(3), 3L, FALSE, 100L, variant)
    expect_identical(st$excl, c(FALSE, TRUE, TRUE))
    expect_identical(st$m, if (variant == 1L) 3L else 1L)
  }
  # The engine agrees, with neighbour comparisons everywhere and any toxicity excluding: the
  # fixed window enters excluded untried combinations, so the switch changes the trials.
  cfg <- etc_fixed_cfg(2L, 4L, K = 6L, code = 3L, n_stop = 100L)
  t <- cfg$table_n_max + 1L
  cfg$tox_ok_table[outer(0:(t - 1L), 1:(t - 1L), function(n, x) n * t + x + 1L)] <- 0L
  runs <- lapply(0:1, function(variant) {
    cfg$etc_neighbour_variant <- variant
    expect_etc_matches_reference(cfg, 40L, 3L)
  })
  expect_false(identical(runs[[1]]$n_pts, runs[[2]]$n_pts))
})

test_that("the selection follows the reference model over random trials", {
  sel <- Dosewright:::boin_etc_select_cpp
  set.seed(41)
  reasons <- integer(0)
  for (rep in 1:6) {
    A <- sample(1:4, 1)
    B <- sample(1:4, 1)
    T <- 120
    d <- c(T, A, B)
    n <- array(sample(c(0L, 0L, 1L, 3L, 6L, 9L), T * A * B, replace = TRUE), d)
    x_t <- array(vapply(n, function(k) sample(0:k, 1), 0L), d)
    x_rnt <- array(vapply(n - x_t, function(k) sample(0:k, 1), 0L), d)
    x_tr <- array(vapply(x_t, function(k) sample(0:k, 1), 0L), d)
    excl <- array(sample(c(0L, 0L, 0L, 1L), T * A * B, replace = TRUE), d)
    stopped <- sample(c(FALSE, FALSE, TRUE, NA), T, replace = TRUE)
    u00 <- sample(c(40, 20, 0), 1)
    u11 <- sample(c(60, 50), 1)
    target <- sample(c(0.25, 0.3, 0.33), 1)
    got <- sel(n, x_t, x_rnt, x_tr, excl, stopped, target, u00, u11, 1, 1)
    ref <- lapply(seq_len(T), function(i) {
      etc_ref_select_one(as.vector(n[i, , ]), as.vector(x_t[i, , ]), as.vector(x_rnt[i, , ]),
                         as.vector(x_tr[i, , ]), as.vector(excl[i, , ]),
                         as.vector(got$tox_est[i, , ]), isTRUE(stopped[i]), A, B, target, u00,
                         u11, 1, 1)
    })
    ch <- vapply(ref, `[[`, 0L, "choice")
    expect_identical(got$obd_a, as.integer((ch - 1L) %% A + 1L))
    expect_identical(got$obd_b, as.integer((ch - 1L) %/% A + 1L))
    expect_identical(got$reason, vapply(ref, `[[`, 0L, "reason"))
    by_trial <- function(what) matrix(unlist(lapply(ref, `[[`, what)), T, byrow = TRUE)
    tied <- by_trial("tied") * 1L
    expect_identical(matrix(got$tied, T), tied)
    expect_identical(got$n_tied, as.integer(rowSums(tied)))
    expect_identical(matrix(got$mtd_col, T), by_trial("mtd_col"))
    expect_identical(matrix(got$utility, T), by_trial("utility"))
    reasons <- c(reasons, got$reason)
    # Every trial's fit, stopped trials included, is the isotonic fit with equal weights.
    X <- (matrix(x_t, T) + 0.05) / (matrix(n, T) + 0.1)
    exact <- comb_min_lower_sets(X, matrix(1, T, A * B), comb_lower_sets(A, B))
    expect_equal(matrix(got$tox_est, T), exact, tolerance = 1e-9)
    expect_identical(got$not_converged, 0L)
  }
  expect_setequal(unique(reasons), 0:2)
})

test_that("selection rules on small cases", {
  sel <- function(n, x_t, x_rnt, x_tr, excl = 0 * n, stopped = FALSE, target = 0.3, u00 = 40,
                  u11 = 60) {
    arr <- function(m) array(as.integer(m), c(1L, dim(as.matrix(n))))
    Dosewright:::boin_etc_select_cpp(arr(n), arr(x_t), arr(x_rnt), arr(x_tr), arr(excl),
                                     stopped, target, u00, u11, 1, 1)
  }
  # The worked utility: 3 patients, one response without toxicity, one toxicity without
  # response: S = (1 * 40 + 100 + 0) / 100 = 1.4 and utility 2.4 * 100 / 5 = 48.
  s <- sel(matrix(3), matrix(1), matrix(1), matrix(0))
  expect_equal(as.vector(s$utility), 48)
  expect_identical(c(s$obd_a, s$obd_b, s$reason), c(1L, 1L, 0L))
  # A stopped trial: no OBDC and no estimates but the fit, which is still counted.
  n <- rbind(c(3, 3), c(3, 0))
  s <- sel(n, 0 * n, n, 0 * n, stopped = TRUE)
  expect_identical(c(s$obd_a, s$obd_b, s$reason, s$n_tied), c(NA, NA, 1L, 0L))
  expect_true(all(is.na(s$utility)) && all(is.na(s$mtd_col)) && all(s$tied == 0L))
  expect_true(all(is.finite(s$tox_est)))
  # Fitted rates equally near the target up to 1e-8: the MTD column is the higher one. In a
  # 1 x 2 grid with increasing start values the fits are (y + 0.05) / (n + 0.1).
  f <- c(2.05, 3.05) / 10.1
  mtd <- function(target) {
    as.vector(sel(matrix(10, 1, 2), matrix(c(2, 3), 1), matrix(0, 1, 2), matrix(0, 1, 2),
                  target = target)$mtd_col)
  }
  expect_identical(mtd(mean(f)), 2L)
  expect_identical(mtd(mean(f) - 2e-9), 2L)
  expect_identical(mtd(mean(f) - 1e-7), 1L)
  # Only untreated or excluded combinations at or below the MTD: no OBDC, utilities kept.
  n <- rbind(c(3, 3, 0))
  s <- sel(n, 0 * n, n, 0 * n, excl = rbind(c(1, 1, 0)))
  expect_identical(c(s$reason, s$n_tied), c(2L, 0L))
  expect_equal(as.vector(s$utility), c(80, 80, NA))
  # Utilities within 1e-6 tie; the smaller level sum wins, then the lower level of drug B.
  n <- rbind(c(3, 3), c(3, 3))
  r <- rbind(c(1, 2), c(2, 1))
  s <- sel(n, 0 * n, r, 0 * n)
  expect_identical(c(s$obd_a, s$obd_b, s$n_tied), c(2L, 1L, 2L))
  expect_identical(as.vector(s$tied[1, , ]), c(0L, 1L, 1L, 0L))
  # Same data twice: identical answers, and R's stream is not used.
  set.seed(1)
  before <- .Random.seed
  expect_identical(sel(n, 0 * n, r, 0 * n), s)
  expect_identical(.Random.seed, before)
  # An empty grid: nothing to select.
  e <- Dosewright:::boin_etc_select_cpp(array(0L, c(2, 0, 3)), integer(0), integer(0),
                                        integer(0), integer(0), c(FALSE, FALSE), 0.3, 40, 60,
                                        1, 1)
  expect_identical(e$reason, c(2L, 2L))
})

test_that("the design's tables and defaults follow BOIN-ET", {
  d <- boin_etc_design(0.3, 0.6, n_dose_a = 3, n_dose_b = 4, n_cohorts = 20, n_stop = 9)
  b <- boin_et_boundaries(0.3, 0.6)
  expect_equal(c(lambda_1 = d$lambda_1, lambda_2 = d$lambda_2, eta_1 = d$eta_1), b)
  expect_equal(round(d$lambda_2, 3), 0.359)
  tab <- d$tables
  expect_identical(tab$table_n_max, 11L)  # min(60, 9 - 1 + 3)
  t <- 12L
  for (n in 1:11) for (x in 0:n) for (xe in c(0, n)) {
    want <- Dosewright:::boin_et_decide(x / n, xe / n, d$lambda_1, d$lambda_2, d$eta_1)
    expect_identical(tab$decision[((n - 1) * t + x) * t + xe + 1], want)
    expect_identical(tab$tox_ok[n * t + x + 1] == 1L,
                     n < 3 || 1 - pbeta(0.3, x + 1, n - x + 1) <= 0.95)
  }
  expect_identical(unlist(Dosewright:::boin_etc_switches(d)),
                   c(partition = 0L, same_column = 1L, neighbour = 0L))
  expect_identical(unlist(Dosewright:::boin_etc_switches(
    boin_etc_design(0.3, 0.6, 3, 4, 20, partition = "nested", neighbour = "window"))),
    c(partition = 2L, same_column = 1L, neighbour = 1L))
  expect_identical(Dosewright:::boin_etc_switches(
    boin_etc_design(0.3, 0.6, 3, 4, 20, row_start = "first"))$partition, 1L)
})

test_that("simulate_oc runs the engine and the selection as the reference model does", {
  d <- boin_etc_design(0.3, 0.6, n_dose_a = 2, n_dose_b = 3, n_cohorts = 12, n_stop = 9)
  tox <- rbind(c(0.05, 0.15, 0.30), c(0.15, 0.30, 0.50))
  eff <- rbind(c(0.20, 0.40, 0.60), c(0.35, 0.60, 0.65))
  oc <- simulate_oc(d, tox, true_eff = eff, rho = 0.2, n_sims = 1500, seed = 12,
                    progress = FALSE, keep_trials = TRUE)
  expect_s3_class(oc, c("boin_etc_oc", "dw_grid_oc", "dw_oc"))
  set.seed(12)
  ref <- etc_ref_simulate(etc_design_cfg(d, tox, eff, 0.2), 1500)
  for (nm in names(ref)) expect_identical(oc$trials[[nm]], ref[[nm]], label = nm)
  s <- Dosewright:::boin_etc_select_cpp(ref$n_pts, ref$n_tox, ref$n_resp - ref$n_tox_resp,
                                        ref$n_tox_resp, ref$excluded, ref$stop_code == 0L,
                                        0.3, 40, 60, 1, 1)
  expect_identical(oc$trials$obd_a, s$obd_a)
  sel_cell <- s$obd_a + 2L * (s$obd_b - 1L)
  expect_equal(oc$doses$selected_pct, 100 * tabulate(sel_cell, 6) / 1500)
  expect_equal(oc$doses$Responses_mean, colMeans(matrix(ref$n_resp, 1500)))
  expect_equal(oc$doses$`True efficacy rate`, as.vector(eff))
  expect_equal(oc$overall$mean[1], mean(apply(ref$n_pts, 1, sum)))
  expect_identical(oc$not_converged, 0L)
  # Reproducible with a seed, and the caller's stream is left alone; chunks continue one stream.
  set.seed(3)
  before <- .Random.seed
  oc2 <- simulate_oc(d, tox, true_eff = eff, rho = 0.2, n_sims = 1500, seed = 12,
                     progress = FALSE, keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(oc2$trials, oc$trials)
  # Conditional outcome model: the marginal efficacy is shown.
  et <- rbind(c(0.5, 0.6, 0.7), c(0.6, 0.7, 0.8))
  en <- rbind(c(0.2, 0.3, 0.5), c(0.3, 0.5, 0.6))
  oc3 <- simulate_oc(d, tox, true_eff_tox = et, true_eff_no_tox = en, n_sims = 50, seed = 1,
                     progress = FALSE)
  expect_equal(oc3$extra$true_eff, tox * et + (1 - tox) * en)
  expect_identical(oc3$extra$outcome_model, "conditional")
})

test_that("select_obd applies the selection to one trial", {
  d <- boin_etc_design(0.3, 0.6, n_dose_a = 2, n_dose_b = 3, n_cohorts = 15)
  n <- rbind(c(3, 6, 9), c(6, 12, 0))
  y <- rbind(c(0, 1, 2), c(1, 4, 0))
  r <- rbind(c(1, 3, 6), c(2, 8, 0))
  b <- rbind(c(0, 0, 1), c(0, 3, 0))
  s <- select_obd(d, n_pts = n, n_tox = y, n_resp = r, n_tox_resp = b)
  expect_s3_class(s, "dw_etc_obd")
  ref <- etc_ref_select_one(as.vector(n), as.vector(y), as.vector(r - b), as.vector(b),
                            integer(6), as.vector(s$tox_est), FALSE, 2, 3, 0.3, 40, 60, 1, 1)
  expect_identical(s$obdc, c((ref$choice - 1L) %% 2L + 1L, (ref$choice - 1L) %/% 2L + 1L))
  expect_equal(as.vector(s$utility), ref$utility)
  expect_identical(unname(s$mtd_col), ref$mtd_col)
  # The utility of (1, 3): 6 responses of which 1 with toxicity, 1 toxicity without response.
  S <- ((9 - 2 - 5) * 40 + 100 * 5 + 1 * 60) / 100
  expect_equal(s$utility[1, 3], (S + 1) * 100 / (9 + 1 + 1))
  # Excluded combinations are never chosen; by default the final counts' toxicity rule excludes.
  s2 <- select_obd(d, n, y, r, b, excluded = rbind(c(FALSE, FALSE, TRUE), c(FALSE, FALSE, FALSE)))
  expect_false(identical(s2$obdc, c(1L, 3L)))
  expect_false(s2$admissible[1, 3])
  hot <- select_obd(d, n_pts = rbind(c(3, 6, 0), c(6, 6, 0)),
                    n_tox = rbind(c(0, 3, 0), c(4, 0, 0)), n_resp = rbind(c(1, 6, 0), c(6, 6, 0)),
                    n_tox_resp = rbind(c(0, 3, 0), c(4, 0, 0)))
  expect_true(hot$excluded[2, 1])
  expect_false(hot$admissible[2, 1])
  # The lowest combination is excluded only when the first subtrial fails, and that ends the trial
  # without an OBDC: (1, 1) took 0/3, (2, 1) 2/3 (de-escalate), (1, 1) then 3/6 and 6/9 DLTs,
  # which excludes it. (2, 1) passes the toxicity rule on its own counts but is not selected.
  n <- rbind(c(9, 0, 0), c(3, 0, 0))
  y <- rbind(c(6, 0, 0), c(2, 0, 0))
  z <- 0 * n
  # A trial of 3 x 3: (1, 1) 0/3, (2, 1) 0/3, (3, 1) 2/3 with 3 responses (de-escalate), (2, 1)
  # 3/6, (1, 1) 0/6, (2, 1) 6/9, which excludes it and the rest of the first path, (3, 1)
  # included. By default (3, 1) is excluded too although its own counts pass the toxicity rule.
  d3 <- boin_etc_design(0.3, 0.6, n_dose_a = 3, n_dose_b = 3, n_cohorts = 10)
  n3 <- rbind(c(6, 0, 0), c(9, 0, 0), c(3, 0, 0))
  y3 <- rbind(c(0, 0, 0), c(6, 0, 0), c(2, 0, 0))
  r3 <- rbind(c(0, 0, 0), c(0, 0, 0), c(3, 0, 0))
  b3 <- rbind(c(0, 0, 0), c(0, 0, 0), c(2, 0, 0))
  s4 <- select_obd(d3, n3, y3, r3, b3)
  expect_identical(unname(s4$excluded), rbind(c(FALSE, FALSE, FALSE), c(TRUE, FALSE, FALSE),
                                              c(TRUE, TRUE, TRUE)))
  expect_identical(s4$obdc, c(1L, 1L))
  first_path <- rbind(c(TRUE, FALSE, FALSE), c(TRUE, TRUE, TRUE))
  for (excl in list(NULL, first_path, first_path & row(first_path) == 1)) {
    s3 <- select_obd(d, n, y, z, z, excluded = excl)
    expect_identical(c(s3$obdc, s3$reason_code), c(NA, 1L))
    expect_match(s3$reason, "stopped early")
  }
})

test_that("next_dose follows the subtrial's path and moves between subtrials", {
  d <- boin_etc_design(0.3, 0.6, n_dose_a = 3, n_dose_b = 3, n_cohorts = 10, n_stop = 6)
  z <- matrix(0L, 3, 3)
  at <- function(cells, values) {
    m <- z
    m[cells] <- values
    m
  }
  # No toxicity, little efficacy: up the first path (drug A first).
  nd <- next_dose(d, c(1, 1), at(1, 3L), z, at(1, 1L))
  expect_identical(c(nd$decision, nd$next_combo), c("escalate", "2", "1"))
  # Efficacy high enough: stay.
  nd <- next_dose(d, c(2, 1), at(1:2, 3L), z, at(1:2, c(1L, 3L)))
  expect_identical(nd$decision, "stay")
  # Too toxic: de-escalate, and (2, 1) with the rest of the path is excluded.
  nd <- next_dose(d, c(2, 1), at(1:2, 3L), at(2, 3L), z)
  expect_identical(c(nd$decision, nd$next_combo), c("de-escalate", "1", "1"))
  expect_identical(which(nd$excluded), c(2L, 3L, 6L, 9L))
  # Exclusion at the first combination of the first subtrial stops the trial.
  nd <- next_dose(d, c(1, 1), at(1, 3L), at(1, 3L), z)
  expect_identical(nd$decision, "stop")
  expect_match(nd$reason, "first subtrial found no result")
  # The combination chosen next holds n_stop patients: the subtrial's result is (2, 1), and the
  # row subtrial below it (row 1) starts at its first position.
  nd <- next_dose(d, c(2, 1), at(1:2, c(3L, 6L)), z, at(1:2, c(1L, 4L)))
  expect_identical(c(nd$decision, nd$next_combo), c("new subtrial", "1", "2"))
  # A result on the top row of drug A beyond its first column: rows start at level 2, in the
  # result's column.
  nd <- next_dose(d, c(3, 3), at(c(1:3, 6, 9), c(3L, 3L, 3L, 3L, 6L)), z,
                  at(c(1:3, 6, 9), c(1L, 1L, 1L, 1L, 4L)))
  expect_identical(c(nd$decision, nd$next_combo), c("new subtrial", "2", "3"))
  # The last row subtrial ending: every subtrial has been run.
  nd <- next_dose(d, c(1, 2), at(c(1, 4), c(3L, 6L)), z, at(c(1, 4), c(1L, 4L)))
  expect_identical(nd$decision, "stop")
  expect_match(nd$reason, "every subtrial has been run")
  # The sample size is noticed, the rule still answers.
  nd <- next_dose(d, c(1, 1), at(1:9, c(6L, rep(3L, 8))), z, at(1, 1L))
  expect_true(nd$sample_size_reached)
  expect_output(print(nd), "sample size of 30 patients is reached")
  # Without `excluded`, the exclusions come from the counts: (2, 1) failed the toxicity rule with
  # 6 DLTs in 9, so (1, 1) may not escalate into it, and the rest of the first path is excluded.
  n3 <- rbind(c(9, 0, 0), c(9, 0, 0), c(3, 0, 0))
  y3 <- rbind(c(0, 0, 0), c(6, 0, 0), c(2, 0, 0))
  nd <- next_dose(boin_etc_design(0.3, 0.6, 3, 3, n_cohorts = 10), c(1, 1), n3, y3, z)
  expect_identical(c(nd$decision, nd$next_combo), c("stay", "1", "1"))
  expect_identical(which(nd$excluded), c(2L, 3L, 6L, 9L))
  # Equal response rates among neighbours are broken by one runif(1).
  n <- at(1:3, 3L)
  set.seed(4)
  a <- next_dose(d, c(2, 1), n, at(1:3, 1L), at(1:3, 1L))
  set.seed(4)
  u <- runif(1)
  expect_identical(a$next_combo, c(as.integer(floor(3 * u)) + 1L, 1L))
  expect_identical(a$decision, if (a$next_combo[1] == 2L) "stay" else "neighbour")
})

test_that("trials run through next_dose() are the engine's trials", {
  # Each decision takes the previous one's `excluded` (or none) and `subtrial`. With one level of
  # drug A the row subtrial runs over the first subtrial's row once more, from its second
  # combination and with its own exclusions: only `subtrial` tells the two apart.
  tox <- rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.35, 0.45), c(0.20, 0.35, 0.50, 0.60))
  eff <- rbind(c(0.20, 0.35, 0.50, 0.55), c(0.30, 0.60, 0.65, 0.65), c(0.45, 0.65, 0.70, 0.70))
  one_tox <- tox[3, , drop = FALSE]
  one_eff <- eff[1, , drop = FALSE]
  cases <- list(
    list(d = boin_etc_design(0.3, 0.6, 3, 4, n_cohorts = 20, n_stop = 9,
                             row_start = "lower_column", neighbour = "window"),
         tox = tox, eff = eff),
    list(d = boin_etc_design(0.3, 0.6, 3, 4, n_cohorts = 24, cohort_size = 2,
                             partition = "nested", n_stop = 6), tox = tox, eff = eff),
    list(d = boin_etc_design(0.3, 0.6, 1, 4, n_cohorts = 20, n_stop = 6),
         tox = one_tox, eff = one_eff),
    list(d = boin_etc_design(0.3, 0.6, 1, 4, n_cohorts = 20, n_stop = 6, row_start = "first",
                             neighbour = "window"), tox = one_tox + 0.2, eff = one_eff)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    set.seed(k)
    native <- etc_native_simulate(etc_design_cfg(cs$d, cs$tox, cs$eff), 60)
    after <- .Random.seed
    set.seed(k)
    expect_identical(etc_drive_simulate(cs$d, cs$tox, cs$eff, 60), native)
    # Without `excluded`, the exclusions taken from the counts give the same trials.
    set.seed(k)
    expect_identical(etc_drive_simulate(cs$d, cs$tox, cs$eff, 60, pass_excluded = FALSE), native)
    expect_identical(.Random.seed, after)
    if (cs$d$n_dose_a == 1L) expect_true(any(native$n_subtrials == 2L))
    # select_obd()'s default exclusions, from the final counts alone, are the trial's.
    A <- cs$d$n_dose_a
    from_counts <- vapply(seq_len(60), function(i) {
      as.vector(Dosewright:::boin_etc_excluded_from_counts(
        cs$d, matrix(native$n_pts[i, , ], A), matrix(native$n_tox[i, , ], A))) * 1L
    }, integer(length(cs$tox)))
    expect_identical(array(t(from_counts), dim(native$excluded)), native$excluded)
  }
  # One level of drug A, step by step: the first subtrial ends at (1, 1); in the row subtrial that
  # follows, (1, 2) is its first combination, so a de-escalation stays there and, with n_stop
  # reached, ends the trial (without `subtrial`, the first subtrial's path would be taken).
  d <- boin_etc_design(0.3, 0.6, 1, 3, n_cohorts = 10, n_stop = 6)
  n <- y <- r <- matrix(0L, 1, 3)
  n[1] <- 3L
  nd <- next_dose(d, c(1, 1), n, y, r)
  expect_identical(nd$next_combo, c(1L, 2L))
  n[2] <- 3L
  y[2] <- 2L
  nd <- next_dose(d, c(1, 2), n, y, r, excluded = nd$excluded, subtrial = nd$subtrial)
  expect_identical(c(nd$decision, nd$next_combo), c("de-escalate", "1", "1"))
  n[1] <- 6L
  r[1] <- 4L
  nd <- next_dose(d, c(1, 1), n, y, r, excluded = nd$excluded, subtrial = nd$subtrial)
  expect_identical(c(nd$decision, nd$next_combo), c("new subtrial", "1", "2"))
  n[2] <- 6L
  y[2] <- 3L
  nd <- next_dose(d, c(1, 2), n, y, r, excluded = nd$excluded, subtrial = nd$subtrial)
  expect_identical(nd$decision, "stop")
  expect_match(nd$reason, "subtrial ends at \\(1, 2\\).*every subtrial has been run")
})

test_that("print and plot methods", {
  d <- boin_etc_design(0.3, 0.6, n_dose_a = 2, n_dose_b = 3, n_cohorts = 12)
  expect_snapshot(print(d), cran = TRUE)
  tox <- rbind(c(0.05, 0.15, 0.30), c(0.15, 0.30, 0.50))
  eff <- rbind(c(0.20, 0.40, 0.60), c(0.35, 0.60, 0.65))
  oc <- simulate_oc(d, tox, true_eff = eff, n_sims = 200, seed = 2, progress = FALSE,
                    keep_trials = TRUE)
  expect_snapshot(print(oc), cran = TRUE)
  n <- rbind(c(3, 6, 9), c(6, 12, 0))
  y <- rbind(c(0, 1, 2), c(1, 4, 0))
  r <- rbind(c(1, 3, 6), c(2, 8, 0))
  b <- rbind(c(0, 0, 1), c(0, 3, 0))
  expect_snapshot(print(select_obd(d, n, y, r, b)), cran = TRUE)
  expect_snapshot(print(next_dose(d, c(2, 2), n, y, r)), cran = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(oc), oc)
})

test_that("validation messages of the R API", {
  ok <- function(...) boin_etc_design(0.3, 0.6, n_dose_a = 2, n_dose_b = 3, n_cohorts = 10, ...)
  expect_error(boin_etc_design(1.2, 0.6, 2, 3, 10),
               "`target_tox` must be a single number strictly between 0 and 1, not 1.2.")
  expect_error(boin_etc_design(0.3, 0.6, 0, 3, 10), "`n_dose_a` must be a single whole number")
  expect_error(boin_etc_design(0.3, 0.6, 2, 1, 10),
               "`n_dose_b` must be a single whole number from 2 to 100, not 1.")
  expect_error(boin_etc_design(0.3, 0.6, 2, 3, 0), "`n_cohorts` must be")
  expect_error(ok(cohort_size = 0), "`cohort_size` must be")
  expect_error(ok(n_stop = 2.5), "`n_stop` must be")
  expect_error(ok(tox_lower = 0.5), "`tox_lower` must be")
  expect_error(ok(eff_lower = 0.7), "`eff_lower` must be")
  expect_error(ok(cutoff_tox = 1), "`cutoff_tox` must be")
  expect_error(ok(n_elim_min = 0), "`n_elim_min` must be")
  expect_error(ok(partition = "columns"), "`partition` must be one of \"rows\", \"nested\", not \"columns\".")
  expect_error(ok(row_start = NA), "`row_start` must be one of")
  expect_error(ok(neighbour = 1), "`neighbour` must be one of \"tried\", \"window\"")
  expect_error(ok(u00 = 101), "`u00` must be a single number between 0 and 100")
  expect_error(ok(u11 = -1), "`u11` must be")
  expect_error(ok(prior_a = 0), "`prior_a` must be a single number greater than 0")
  expect_error(ok(prior_b = Inf), "`prior_b` must be")
  expect_error(boin_etc_design(0.3, 0.6, 2, 3, n_cohorts = 100, n_stop = 1000),
               "A combination can reach 300 patients .* at most 200 are supported")
  expect_error(boin_etc_design(0.01, 0.6, 2, 3, 10, cutoff_tox = 0.9),
               "`cutoff_tox` must be high enough that a combination without toxicities")

  d <- ok()
  p <- rbind(c(0.05, 0.15, 0.3), c(0.15, 0.3, 0.5))
  expect_error(simulate_oc(d, p), "`true_eff` must be given")
  expect_error(simulate_oc(d, p[, 1:2], true_eff = p), "`true_tox` must have 2 rows .* and 3 columns")
  expect_error(simulate_oc(d, p, true_eff = p + 0.6),
               "`true_eff` must hold probabilities in \\[0, 1\\], but the combination \\(2, 3\\) is 1.1")
  expect_error(simulate_oc(d, p, true_eff = p, rho = 2), "`rho` must be a single number between -1 and 1")
  expect_error(simulate_oc(d, p, true_eff = p, true_eff_tox = p), "Give either `true_eff`")
  expect_error(simulate_oc(d, p, true_eff_tox = p), "`true_eff_no_tox` must be a numeric matrix")
  expect_error(simulate_oc(d, p, true_eff_tox = p, true_eff_no_tox = p, rho = 0.5),
               "`rho` applies only to the correlated model")
  expect_error(simulate_oc(d, p, true_eff = p, n_sims = -1), "`n_sims` must be")
  expect_error(simulate_oc(d, p, true_eff = p, seed = "a"), "`seed` must be")
  expect_error(simulate_oc(d, p, true_eff = p, progress = NA), "`progress` must be TRUE or FALSE")
  expect_error(simulate_oc(d, p, true_eff = p, sims = 10), "Unknown argument.*`sims`")

  n <- rbind(c(3, 3, 0), c(3, 0, 0))
  z <- 0 * n
  expect_error(select_obd(d, n, z, z), "argument \"n_tox_resp\" is missing")
  expect_error(select_obd(d, n, n + 1, z, z),
               "`n_tox` must not exceed `n_pts` at any combination, but \\(1, 1\\) has 4")
  expect_error(select_obd(d, n, z, n + 1, z), "`n_resp` must not exceed `n_pts`")
  expect_error(select_obd(d, n, z, n, n), "`n_tox_resp` must not exceed `n_tox` or `n_resp`")
  expect_error(select_obd(d, n, n, n, z), "`n_tox \\+ n_resp - n_tox_resp` must not exceed `n_pts`")
  expect_error(select_obd(d, n[, 1:2], z, z, z), "`n_pts` must have 2 rows .* and 3 columns")
  expect_error(select_obd(d, n, z, z, z, excluded = matrix(1, 2, 3)),
               "`excluded` must be NULL or a logical matrix without NA")
  expect_error(select_obd(d, n, z, z, z, extra = 1), "Unknown argument.*`extra`")
  expect_error(next_dose(d, c(3, 1), n, z, z), "`current` must be a combination c\\(a, b\\) on the grid")
  expect_error(next_dose(d, c(1, 3), n, z, z),
               "`n_pts` must count at least one patient at the current combination \\(1, 3\\), not 0.")
  expect_error(next_dose(d, c(1, 1), n, z, z, excluded = matrix(NA, 2, 3)), "`excluded` must be")
  expect_error(next_dose(d, c(1, 1), n, -z - 1, z), "`n_tox` must be a matrix of whole numbers")
  bad_sub <- list(list(kind = "row", o = 1, excluded = logical(2)),
                  list(kind = "L", j = 1, excluded = logical(4)),
                  list(kind = "row", o = 0, excluded = logical(3)),
                  list(kind = "row", o = 0), "first")
  for (s in bad_sub) {
    expect_error(next_dose(d, c(1, 2), n, z, z, subtrial = s),
                 paste0("`subtrial` must be NULL or the `subtrial` element of a previous ",
                        "next_dose\\(\\) decision of this design."))
  }
  expect_error(next_dose(d, c(1, 1), n, z, z,
                         subtrial = list(kind = "row", o = 0, excluded = logical(2))),
               "`current` \\(1, 1\\) must lie on the path of `subtrial`.")
})

test_that("the routines refuse bad arguments with clear errors", {
  cfg <- etc_fixed_cfg(2L, 3L, K = 4L, m = 2L)
  call_sim <- function(...) {
    a <- utils::modifyList(cfg, list(...))
    set.seed(1)
    before <- .Random.seed
    res <- tryCatch(etc_native_simulate(a, 3L), error = function(e) e)
    expect_identical(.Random.seed, before)
    res
  }
  t <- cfg$table_n_max + 1
  cases <- list(
    list(list(n_dose_a = 0L), "`n_dose_a` must be a whole number from 1 to 1000, not 0."),
    list(list(n_dose_b = 1L), "`n_dose_b` must be a whole number from 2 to 1000, not 1."),
    list(list(true_tox = c(0.1, 0.2)), "`true_tox` must have 6 elements \\(one per combination\\), not 2."),
    list(list(true_tox = c(0.1, NA, 0.2, 0.2, 0.2, 0.2)), "`true_tox` must hold numbers between 0 and 1; element 2 is NA."),
    list(list(true_eff = rep(1.5, 6)), "`true_eff` must hold numbers between 0 and 1; element 1 is 1.5."),
    list(list(outcome_model = 1L), "`true_eff_no_tox` must have 6 elements \\(one per combination\\), not 0."),
    list(list(outcome_model = NA_integer_), "`outcome_model` must be a whole number, not NA."),
    list(list(rho = 1.5), "`rho` must be a number between -1 and 1, not 1.5."),
    list(list(cohort_sizes = integer(0)), "`cohort_sizes` must have at least 1 element \\(one per cohort\\), not 0."),
    list(list(cohort_sizes = c(2L, 0L)), "`cohort_sizes` must hold whole numbers from 1 to 1000000; element 2 is 0."),
    list(list(etc_partition = NA_integer_), "`etc_partition` must be a whole number, not NA."),
    list(list(n_stop = 0L), "`n_stop` must be a whole number of at least 1, not 0."),
    list(list(table_n_max = 3L), "`table_n_max` must cover every count a combination can reach \\(8 patients"),
    list(list(table_n_max = -1L), "`table_n_max` must be a whole number from 0 to 1000, not -1."),
    list(list(decision_table = rep(1L, 10)), "`decision_table` must have 729 elements"),
    list(list(decision_table = c(NA, rep(1L, t^3 - 1))), "`decision_table` must hold whole numbers; element 1 is NA."),
    list(list(tox_ok_table = rep(1L, 5)), "`tox_ok_table` must have 81 elements"),
    list(list(tox_ok_table = c(1L, 2L, rep(1L, t^2 - 2))), "`tox_ok_table` must hold whole numbers from 0 to 1; element 2 is 2.")
  )
  for (cs in cases) {
    res <- do.call(call_sim, cs[[1]])
    expect_s3_class(res, "error")
    expect_match(conditionMessage(res), cs[[2]])
  }
  sim <- Dosewright:::boin_etc_simulate_cpp
  expect_error(sim(-1L, cfg$true_tox, cfg$true_eff, numeric(0), numeric(0), 0L, 0, 2L, 3L,
                   cfg$cohort_sizes, 0L, 1L, 0L, 100L, cfg$table_n_max, cfg$decision_table,
                   cfg$tox_ok_table), "`n_sims` must be a whole number of at least 0, not -1.")
  expect_error(sim(c(1L, 2L), cfg$true_tox, cfg$true_eff, numeric(0), numeric(0), 0L, 0, 2L, 3L,
                   cfg$cohort_sizes, 0L, 1L, 0L, 100L, cfg$table_n_max, cfg$decision_table,
                   cfg$tox_ok_table), "Expecting a single value")
  big <- rep(0.2, 1e6)
  expect_error(sim(.Machine$integer.max, big, big, numeric(0), numeric(0), 0L, 0, 1000L, 1000L,
                   cfg$cohort_sizes, 0L, 1L, 0L, 100L, cfg$table_n_max, cfg$decision_table,
                   cfg$tox_ok_table),
               "`n_sims` asks for results of .* cells, more than the 2147483647 one call may return")

  sel <- Dosewright:::boin_etc_select_cpp
  a <- array(3L, c(2, 2, 2))
  z <- array(0L, c(2, 2, 2))
  expect_error(sel(1:8, z, z, z, z, c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "`n_pts_arr` must be an array with dim \\(trials, levels of drug A, levels of drug B\\).")
  expect_error(sel(array(3L, c(2, 2)), z, z, z, z, c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "`n_pts_arr` must be an array with dim")
  expect_error(sel(a, 1:3, z, z, z, c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "`n_tox_arr` must have 8 elements \\(trials x combinations\\), not 3.")
  expect_error(sel(a, z, z, z, z, FALSE, 0.3, 40, 60, 1, 1),
               "`early_stop` must have 2 elements \\(one flag per trial\\), not 1.")
  expect_error(sel(a, a + 1L, z, z, z, c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "The counts of element 1 must have `n_tox_arr` \\+ `n_resp_no_tox_arr` <= `n_pts_arr` and `n_tox_resp_arr` <= `n_tox_arr`, not 3, 4, 0, 0 \\(patients, toxicities, responses without toxicity, both\\)\\.")
  expect_error(sel(a, a, a, z, z, c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "`n_tox_arr` \\+ `n_resp_no_tox_arr` <= `n_pts_arr`")
  expect_error(sel(a, z, z, z + 1L, z, c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "`n_tox_resp_arr` <= `n_tox_arr`")
  expect_error(sel(a, z, z, z, replace(z, 3, NA), c(FALSE, FALSE), 0.3, 40, 60, 1, 1),
               "`excluded_arr` must hold whole numbers; element 3 is NA\\.")
  expect_error(sel(a, z, z, z, z, c(FALSE, FALSE), 1.5, 40, 60, 1, 1),
               "`target` must be a number between 0 and 1, not 1\\.5\\.")
  expect_error(sel(a, z, z, z, z, c(FALSE, FALSE), 0.3, NA, 60, 1, 1), "`u00` must be a number between 0 and 100, not NA\\.")
  expect_error(sel(a, z, z, z, z, c(FALSE, FALSE), 0.3, 40, 60, 0, 1),
               "`prior_a` must be a finite number greater than 0, not 0.")
  # The isotonic fit of one trial costs up to 100000 passes over the grid: a grid of a million
  # combinations could run for hours, so grids stop at 100 x 100 as the designs do.
  expect_error(sel(array(0L, c(1, 101, 100)), array(0L, c(1, 101, 100)), integer(10100),
                   integer(10100), integer(10100), FALSE, 0.3, 40, 60, 1, 1),
               "`n_pts_arr` must have at most 10000 combinations per trial, not 10100.")
  expect_identical(sel(array(1L, c(1, 1, 10000)), integer(10000), integer(10000), integer(10000),
                       integer(10000), FALSE, 0.3, 40, 60, 1, 1)$mtd_col, matrix(10000L, 1, 1))
})
