# The dw_oc summaries, accumulated chunk by chunk, against the same summaries computed from every
# trial's results; the chunk-level steps; memory that does not grow with n_sims.

# Summaries as the per-trial formulas give them: percentages of trials and their binomial SEs,
# means with sd / sqrt(N).
oc_reference <- function(oc, selected, per_dose, overall) {
  N <- length(selected)
  pct <- function(hit) {
    p <- mean(hit)
    c(100 * p, 100 * sqrt(p * (1 - p) / N))
  }
  sel <- vapply(seq_len(nrow(oc$doses)), function(j) pct(!is.na(selected) & selected == j),
                numeric(2))
  per <- lapply(per_dose, function(m) rbind(colMeans(m), apply(m, 2, stats::sd) / sqrt(N)))
  ov <- vapply(overall, function(x) c(mean(x), stats::sd(x) / sqrt(N)), numeric(2))
  list(sel = sel, per = per, ov = ov)
}

expect_summaries <- function(oc, selected, reason, per_dose, overall) {
  ref <- oc_reference(oc, selected, per_dose, overall)
  N <- length(selected)
  # Percentages come from exact counts: the same doubles as the per-trial formula.
  expect_identical(oc$doses$selected_pct, ref$sel[1, ])
  expect_identical(oc$doses$selected_se, ref$sel[2, ])
  stop_pct <- vapply(oc$stopping$code, function(k) 100 * mean(oc$trials$stop_code == k), 0)
  expect_identical(oc$stopping$pct, stop_pct)
  codes <- as.integer(seq_len(nrow(oc$no_selection)))
  none <- vapply(codes, function(k) 100 * mean(is.na(selected) & reason == k), 0)
  expect_identical(oc$no_selection$pct, none)
  for (nm in names(per_dose)) {
    # Means of whole numbers are exact; other means and standard errors agree to rounding.
    mean_nm <- oc$doses[[paste0(nm, "_mean")]]
    if (all(per_dose[[nm]] == round(per_dose[[nm]]))) {
      expect_identical(mean_nm, ref$per[[nm]][1, ], info = nm)
    } else {
      expect_equal(mean_nm, ref$per[[nm]][1, ], tolerance = 1e-14, info = nm)
    }
    expect_equal(oc$doses[[paste0(nm, "_se")]], ref$per[[nm]][2, ], tolerance = 1e-13,
                 info = nm)
  }
  k <- length(overall)
  expect_identical(oc$overall$quantity[seq_len(k)], names(overall))
  expect_equal(oc$overall$mean[seq_len(k)], unname(ref$ov[1, ]), tolerance = 1e-14)
  expect_equal(oc$overall$se[seq_len(k)], unname(ref$ov[2, ]), tolerance = 1e-12)
  # Every other count is also summarised as its total per trial.
  for (nm in oc$overall$quantity[-seq_len(k)]) {
    expect_true(nm %in% names(per_dose)[-1], info = nm)
    tot <- rowSums(per_dose[[nm]])
    at <- oc$overall$quantity == nm
    expect_equal(oc$overall$mean[at], mean(tot), tolerance = 1e-14, info = nm)
    expect_equal(oc$overall$se[at], sd(tot) / sqrt(N), tolerance = 1e-12, info = nm)
  }
  expect_shared_summaries(oc, selected, per_dose[[1]], overall[[1]])
  expect_identical(oc$n_sims, N)
}

# The summaries every design shares, from the per-trial patients per dose `n` and sample sizes:
# each dose's share of the patients (a ratio of means, SE by the delta method), the overdosing
# measures (overly toxic: true rate above the target) and the largest sample size.
expect_shared_summaries <- function(oc, selected, n, size) {
  N <- length(selected)
  tot <- rowSums(n)
  ratio <- function(x, y) {
    r <- sum(x) / sum(y)
    c(100 * r, 100 * stats::sd(x - r * y) / sqrt(N) / mean(y))
  }
  share <- vapply(seq_len(ncol(n)), function(j) ratio(n[, j], tot), numeric(2))
  metric <- oc$metric_names[1]
  expect_equal(oc$doses[[paste0(metric, "_pct")]], share[1, ], tolerance = 1e-13)
  expect_equal(oc$doses[[paste0(metric, "_pct_se")]], share[2, ], tolerance = 1e-10)
  over_doses <- which(oc$doses[[oc$truth_names[1]]] > oc$tox_target)
  expect_identical(oc$overdose_doses, over_doses)
  over <- rowSums(n[, over_doses, drop = FALSE])
  p <- mean(selected %in% over_doses)
  expect_equal(oc$overdosing$estimate, c(mean(over), ratio(over, tot)[1], 100 * p),
               tolerance = 1e-13)
  expect_equal(oc$overdosing$se, c(stats::sd(over) / sqrt(N), ratio(over, tot)[2],
                                   100 * sqrt(p * (1 - p) / N)), tolerance = 1e-10)
  expect_identical(oc$sample_size$largest, as.double(max(size)))
  expect_equal(oc$sample_size$counts, tabulate(size + 1, max(size) + 1))
  expect_lte(max(size), oc$sample_size$max_possible)
}

test_that("chunked summaries equal the per-trial formulas across designs", {
  d <- boin_design(0.25, n_cohorts = 12, cohort_size = 2, titration = TRUE, extrasafe = TRUE,
                   n_earlystop = 9, max_n = 20, bound_mtd = TRUE, min_n_mtd = 3)
  oc <- simulate_oc(d, c(0.3, 0.4, 0.5, 0.6), n_sims = 2100, seed = 3, progress = FALSE,
                    keep_trials = TRUE)
  tr <- oc$trials
  expect_true(all(c(1L, 3L) %in% tr$reason) && all(0:3 %in% tr$stop_code))
  expect_summaries(oc, tr$mtd, tr$reason, list(Patients = tr$n_pts, DLTs = tr$n_tox),
                   list(`Sample size` = rowSums(tr$n_pts)))

  d <- tite_boin_design(0.3, n_cohorts = 8, cohort_size = 3, dlt_window = 28,
                        accrual_rate = 0.1)
  oc <- simulate_oc(d, c(0.05, 0.15, 0.3, 0.45), n_sims = 1300, seed = 10, progress = FALSE,
                    keep_trials = TRUE)
  tr <- oc$trials
  expect_summaries(oc, tr$mtd, tr$reason, list(Patients = tr$n_pts, DLTs = tr$n_tox),
                   list(`Sample size` = rowSums(tr$n_pts), Duration = tr$duration,
                        `Suspensions of accrual` = tr$n_suspensions,
                        `Time accrual was suspended` = tr$time_suspended))

  d <- gboin_design(0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 6)
  p <- rbind(c(0.8, 0.15, 0.04, 0.01), c(0.5, 0.3, 0.13, 0.07), c(0.35, 0.3, 0.2, 0.15))
  oc <- simulate_oc(d, p, n_sims = 700, seed = 9, progress = FALSE, keep_trials = TRUE)
  tr <- oc$trials
  expect_summaries(oc, tr$mtd, tr$reason, list(Patients = tr$n_pts, Score = tr$score_sum),
                   list(`Sample size` = rowSums(tr$n_pts),
                        `Summed score` = rowSums(tr$score_sum)))
  per_grade <- apply(tr$n_grade, c(1, 3), sum)
  expect_identical(oc$extra$grades$patients_mean, unname(colMeans(per_grade)))
  expect_equal(oc$extra$grades$patients_se, unname(apply(per_grade, 2, sd)) / sqrt(700),
               tolerance = 1e-13)
  expect_equal(oc$extra$grades$pct_of_patients, 100 * colSums(per_grade) / sum(per_grade))
  expect_equal(unname(oc$extra$grades_by_dose), unname(colMeans(tr$n_grade, dims = 1)))

  d <- waterfall_design(0.3, 2, 3, c(5, 4))
  oc <- simulate_oc(d, rbind(c(0.05, 0.15, 0.3), c(0.15, 0.3, 0.5)), n_sims = 300, seed = 2,
                    progress = FALSE, keep_trials = TRUE)
  ct <- oc$trials$contour
  hits <- vapply(seq_len(6), function(k) {
    a <- (k - 1L) %% 2L + 1L
    100 * mean(!is.na(ct[, a]) & ct[, a] == (k - 1L) %/% 2L + 1L)
  }, 0)
  expect_identical(oc$doses$selected_pct, hits)
  expect_identical(oc$no_selection$pct, 100 * mean(rowSums(!is.na(ct)) == 0))
})

test_that("the newer designs' summaries equal the per-trial formulas", {
  d <- tite_boin12_design(0.35, 0.25, n_cohorts = 6, tox_window = 28, eff_window = 56,
                          accrual_rate = 0.25)
  oc <- simulate_oc(d, c(0.05, 0.2, 0.4), true_eff = c(0.2, 0.4, 0.5), n_sims = 400, seed = 2,
                    progress = FALSE, keep_trials = TRUE)
  tr <- oc$trials
  expect_summaries(oc, tr$obd, tr$reason,
                   list(Patients = tr$n_pts, DLTs = tr$n_tox, Responses = tr$n_resp),
                   list(`Sample size` = rowSums(tr$n_pts), Duration = tr$duration,
                        `Time beyond enrolment (suspensions, final follow-up)` =
                          Dosewright:::tite_boin12_beyond_enrolment(d, tr),
                        `Number of patients with toxicity` = rowSums(tr$n_tox),
                        `Number of responders` = rowSums(tr$n_resp)))
  # The durations' histogram, accumulated in the tally, holds every trial near its value.
  h <- oc$extra$duration_hist
  expect_identical(sum(h$counts), 400)
  expect_true(min(tr$duration) >= h$breaks[1] / 1.02 &&
                max(tr$duration) <= h$breaks[length(h$breaks)] * 1.02)

  d <- gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1), eff_scores = c(0, 1, 2),
                       n_cohorts = 6)
  oc <- simulate_oc(d, rbind(c(0.8, 0.15, 0.05), c(0.6, 0.25, 0.15), c(0.4, 0.3, 0.3)),
                    rbind(c(0.7, 0.2, 0.1), c(0.4, 0.4, 0.2), c(0.3, 0.4, 0.3)), n_sims = 300,
                    seed = 3, progress = FALSE, keep_trials = TRUE)
  tr <- oc$trials
  expect_summaries(oc, tr$obd, tr$reason,
                   list(Patients = tr$n_pts, `Tox score` = tr$tox_sum, `Eff score` = tr$resp_sum),
                   list(`Sample size` = rowSums(tr$n_pts), `Toxicity score` = rowSums(tr$tox_sum),
                        `Efficacy score` = rowSums(tr$resp_sum)))
  expect_identical(unname(oc$extra$tox_by_dose), unname(colMeans(tr$n_tox_cat, dims = 1)))
  expect_identical(unname(oc$extra$eff_by_dose), unname(colMeans(tr$n_resp_cat, dims = 1)))

  # Counts over a chunk (fits that did not converge) add over the chunks, also in kept trials.
  d <- boin_etc_design(0.3, 0.6, n_dose_a = 2, n_dose_b = 2, n_cohorts = 6)
  tox <- rbind(c(0.05, 0.2), c(0.2, 0.4))
  oc <- simulate_oc(d, tox, true_eff = tox + 0.3, n_sims = 12600, seed = 4, progress = FALSE,
                    keep_trials = TRUE)
  tr <- oc$trials
  flat <- function(a) matrix(a, dim(a)[1])
  expect_summaries(oc, tr$obd_a + 2L * (tr$obd_b - 1L), tr$reason,
                   list(Patients = flat(tr$n_pts), Toxicities = flat(tr$n_tox),
                        Responses = flat(tr$n_resp)),
                   list(`Sample size` = rowSums(flat(tr$n_pts)),
                        `Number of subtrials` = tr$n_subtrials))
  expect_identical(oc$not_converged, 0L)
  expect_identical(tr$not_converged, 0L)
  expect_identical(oc$truth_names, c("True DLT rate", "True efficacy rate"))
  expect_identical(oc$doses$`True efficacy rate`, as.vector(tox + 0.3))
})

test_that("keep_trials changes nothing but the per-trial results", {
  d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 6)
  run <- function(keep) {
    simulate_oc(d, c(0.05, 0.2, 0.35, 0.5), true_eff = c(0.1, 0.3, 0.5, 0.5), rho = 0.2,
                n_sims = 400, seed = 5, progress = FALSE, keep_trials = keep)
  }
  with_trials <- run(TRUE)
  without <- run(FALSE)
  expect_null(without$trials)
  expect_identical(dim(with_trials$trials$n_pts), c(400L, 4L))
  with_trials["trials"] <- list(NULL)
  expect_identical(without, with_trials)
})

test_that("the summaries do not depend on how the trials are split into chunks", {
  d <- boin_design(0.3, n_cohorts = 8)
  p <- c(0.1, 0.2, 0.35, 0.5)
  plan_for <- function(chunk) {
    a <- Dosewright:::boin_native_args(d, 4L)
    Dosewright:::oc_plan(d, "BOIN", truth = list(`True DLT rate` = p), chunk_size = chunk,
      run = function(n, seed) {
        tr <- Dosewright:::boin_simulate_cpp(n, p, rep(3L, 8), a$start_dose, a$n_earlystop,
          a$earlystop_regardless, a$titration, a$titration_max_dose, a$extrasafe, a$target,
          a$cutoff_eli, a$offset, a$b_e, a$b_d, a$b_elim, a$max_n)
        Dosewright:::boin_select_trials(d, tr)
      },
      measure = Dosewright:::boin_measure, no_select_labels = Dosewright:::boin_reason_labels,
      stop_labels = Dosewright:::boin_stop_labels,
      unused_stops = Dosewright:::boin_unused_codes(d)$stops,
      unused_reasons = Dosewright:::boin_unused_codes(d)$reasons, class = "boin_oc")
  }
  whole <- simulate_oc(d, p, n_sims = 1000, seed = 6, progress = FALSE)
  for (chunk in c(1L, 7L, 333L, 1000L)) {
    oc <- Dosewright:::oc_run(plan_for(chunk), 1000, seed = 6)
    expect_identical(oc, whole, info = chunk)
  }
  # Tallies folded in another order give the same object.
  plan <- plan_for(250L)
  set.seed(6)
  tallies <- lapply(1:4, function(k) {
    Dosewright:::oc_tally(plan, Dosewright:::oc_chunk(plan, 250L))
  })
  backwards <- Reduce(Dosewright:::oc_fold, rev(tallies), NULL)
  expect_identical(Dosewright:::oc_finish(plan, backwards, seed = 6), whole)
})

test_that("a design with its own generator runs as chunks of seeded native calls", {
  d <- backfill_design(target = 0.3, n_cohorts = 6, cohort_size = 3, dlt_window = 1,
                       accrual_rate = 2)
  p_tox <- c(0.05, 0.2, 0.4)
  p_resp <- c(0.2, 0.4, 0.5)
  oc <- simulate_oc(d, p_tox, p_resp, n_sims = 1200, seed = 4, progress = FALSE,
                    keep_trials = TRUE)
  # The same by hand: the chunk seeds first, then one seeded chunk after another.
  a <- Dosewright:::backfill_native_args(d, 3L)
  set.seed(4)
  seeds <- Dosewright:::dw_chunk_seeds(1200)
  expect_length(seeds, 2)
  chunk <- function(n, s) {
    do.call(Dosewright:::backfill_simulate_cpp,
            c(list(n_sims = n), a[1], list(true_tox = p_tox, true_resp = p_resp), a[-1],
              list(seed = s)))
  }
  first <- chunk(1000L, seeds[1])
  second <- chunk(200L, seeds[2])
  expect_identical(oc$trials$n_bf, rbind(first$n_bf, second$n_bf))
  expect_identical(oc$trials$duration, c(first$duration, second$duration))
  expect_equal(oc$overall$mean[oc$overall$quantity == "Duration"], mean(oc$trials$duration),
               tolerance = 1e-14)
})

test_that("memory does not grow with n_sims, and one trial is summarised", {
  d <- boin_design(0.3, n_cohorts = 6)
  p <- c(0.1, 0.25, 0.4)
  small <- simulate_oc(d, p, n_sims = 20, seed = 1, progress = FALSE)
  large <- simulate_oc(d, p, n_sims = 25000, seed = 1, progress = FALSE)
  expect_identical(utils::object.size(small), utils::object.size(large))
  expect_gt(utils::object.size(simulate_oc(d, p, n_sims = 25000, seed = 1, progress = FALSE,
                                           keep_trials = TRUE)),
            10 * utils::object.size(large))
  one <- simulate_oc(d, p, n_sims = 1, seed = 2, progress = FALSE)
  expect_identical(one$n_sims, 1L)
  expect_true(all(is.na(one$doses$Patients_se)) && all(is.na(one$overall$se)))
  expect_identical(sum(one$doses$selected_pct) + sum(one$no_selection$pct), 100)
  expect_identical(one$doses$selected_se, rep(0, 3))
})

test_that("standard errors of whole-number quantities come from exact sums", {
  se <- function(x) {
    m <- Dosewright:::oc_moments(x)
    Dosewright:::oc_mean_se(m$s1, m$s2, length(x))$se
  }
  # Constant quantities have no spread, however large their values or the number of trials.
  expect_identical(se(rep(30L, 5000)), 0)
  expect_identical(se(rep(123456, 3)), 0)
  # Two values a and b in proportions k : N - k: sd^2 = (b - a)^2 k (N - k) / (N (N - 1)).
  cases <- list(c(k = 1, N = 10000, a = 29, b = 30), c(k = 4999, N = 10000, a = 0, b = 1),
                c(k = 3, N = 7, a = 1e6, b = 1e6 + 1), c(k = 1, N = 2, a = 0, b = 3))
  for (cs in cases) {
    x <- c(rep(cs[["a"]], cs[["k"]]), rep(cs[["b"]], cs[["N"]] - cs[["k"]]))
    exact <- abs(cs[["b"]] - cs[["a"]]) *
      sqrt(cs[["k"]] * (cs[["N"]] - cs[["k"]]) / (cs[["N"]] * (cs[["N"]] - 1))) / sqrt(cs[["N"]])
    expect_equal(se(x), exact, tolerance = 1e-15, info = paste(cs, collapse = " "))
  }
  # Real-valued quantities: the usual formula.
  x <- c(0.5, 1.25, 3.75, 10)
  expect_equal(se(x), sd(x) / 2, tolerance = 1e-15)
})

test_that("print, summary, as.data.frame and plot work without per-trial results", {
  pg <- rbind(c(0.05, 0.15, 0.3), c(0.15, 0.3, 0.5))
  runs <- list(
    simulate_oc(boin_design(0.3, n_cohorts = 5), c(0.1, 0.3), n_sims = 30, seed = 1,
                progress = FALSE),
    simulate_oc(iboin_design(0.3, skeleton = c(0.1, 0.3, 0.5), n0 = 2, n_cohorts = 5),
                c(0.1, 0.3, 0.5), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(gboin_design(0.2, grade_weights = c(0, 1), n_cohorts = 5),
                rbind(c(0.9, 0.1), c(0.7, 0.3)), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(tite_boin_design(0.3, n_cohorts = 5, dlt_window = 28, accrual_rate = 0.2),
                c(0.1, 0.3), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(uboin_design(0.3, 0.25, n_cohorts = 6, n_stage1 = 6, n_cap = 12),
                true_tox = c(0.1, 0.3), true_eff = c(0.3, 0.5), n_sims = 30, seed = 1,
                progress = FALSE),
    simulate_oc(boin12_design(0.35, eff_min = 0.25, n_cohorts = 5), c(0.1, 0.3),
                true_eff = c(0.3, 0.5), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(boin_et_design(0.3, 0.6, n_cohorts = 5), c(0.1, 0.3), true_eff = c(0.3, 0.6),
                n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(backfill_design(0.3, n_cohorts = 5, dlt_window = 1, accrual_rate = 2),
                c(0.1, 0.3), c(0.2, 0.4), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(comb_boin_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 6), pg,
                n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(waterfall_design(0.3, 2, 3, c(5, 4)), pg, n_sims = 30, seed = 1,
                progress = FALSE),
    simulate_oc(tite_boin_et_design(0.3, 0.6, n_cohorts = 5, tox_window = 30, eff_window = 60,
                                    accrual_rate = 0.2),
                c(0.1, 0.3), c(0.3, 0.6), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(bf_boin_et_design(0.3, 0.6, n_cohorts = 5, tox_window = 30, eff_window = 60,
                                  accrual_rate = 0.3),
                c(0.1, 0.3), c(0.3, 0.6), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1), eff_scores = c(0, 1),
                                n_cohorts = 5),
                rbind(c(0.8, 0.15, 0.05), c(0.6, 0.25, 0.15)), rbind(c(0.7, 0.3), c(0.4, 0.6)),
                n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(tite_boin12_design(0.35, 0.25, n_cohorts = 5, tox_window = 28, eff_window = 56,
                                   accrual_rate = 0.25),
                c(0.1, 0.3), true_eff = c(0.3, 0.5), n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(boin_etc_design(0.3, 0.6, n_dose_a = 2, n_dose_b = 3, n_cohorts = 6), pg,
                true_eff = pg + 0.3, n_sims = 30, seed = 1, progress = FALSE),
    simulate_oc(comb_boin12_design(0.3, 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 6,
                                   n_draws = 100),
                pg, true_eff = pg + 0.2, n_sims = 30, seed = 1, progress = FALSE))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (oc in runs) {
    expect_null(oc$trials)
    expect_identical(oc$n_sims, 30L)
    expect_output(print(oc), "operating characteristics: 30 simulated trials \\(seed 1\\)")
    expect_output(print(summary(oc)), "over 30 trials")
    expect_silent(plot(oc))
    expect_equal(sum(oc$stopping$pct), 100)
  }
})
