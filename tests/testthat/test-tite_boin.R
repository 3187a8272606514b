# TITE-BOIN: the native trial engine against the reference model, the interim decision rule,
# and the R API.

tite_model_configs <- list(
  boundary_exponential_weibull = tite_ref_args(),
  ess_uniform_accrual_uniform_times = tite_ref_args(tite_rule = 1L, accrual_dist = 1L,
                                                    dlt_time_dist = 1L),
  fixed_accrual_no_pending_allowed = tite_ref_args(accrual_dist = 2L, max_pending_frac = 0),
  weighted_followup_ess = tite_ref_args(tite_rule = 1L, weighted_followup = TRUE,
                                        followup_weights = c(0.1, 0.3, 0.6),
                                        late_dlt_frac = 0.8),
  weighted_followup_boundary = tite_ref_args(weighted_followup = TRUE, accrual_rate = 0.5,
                                             followup_weights = c(0.5, 0.3, 0.2)),
  cap_inside_cohort = tite_ref_args(max_n = 10L, accrual_rate = 1),
  cap_below_first_cohort = tite_ref_args(max_n = 2L, n_sims = 5L),
  cap_zero = tite_ref_args(max_n = 0L, n_sims = 3L),
  earlystop_rule = tite_ref_args(n_earlystop = 9L, true_tox = c(0.3, 0.4, 0.5, 0.6, 0.7),
                                 start_dose = 2L),
  earlystop_regardless = tite_ref_args(n_earlystop = 6L, earlystop_regardless = TRUE,
                                       tite_rule = 1L),
  toxic_extrasafe = tite_ref_args(true_tox = c(0.45, 0.6, 0.75), extrasafe = TRUE,
                                  min_completed = 2L, min_followup_frac = 0.8),
  certain_and_null_doses = tite_ref_args(true_tox = c(0, 0.2, 1, 1), accrual_rate = 2,
                                         accrual_dist = 1L),
  mixed_cohorts_late_start = tite_ref_args(cohort_sizes = c(1L, 2L, 3L, 3L, 1L, 4L),
                                           start_dose = 3L, max_pending_frac = 1,
                                           min_followup_frac = 0, accrual_rate = 3),
  slow_accrual_no_pending = tite_ref_args(accrual_rate = 0.001, accrual_dist = 2L),
  negative_seed = tite_ref_args(accrual_seed = -7, tite_rule = 1L, accrual_rate = 0.3)
)

test_that("the native trial engine follows the reference model draw for draw", {
  for (nm in names(tite_model_configs)) {
    a <- tite_model_configs[[nm]]
    set.seed(11)
    ref <- tite_ref_simulate(a)
    after_ref <- .Random.seed
    set.seed(11)
    got <- tite_native_simulate(a)
    expect_identical(.Random.seed, after_ref, label = nm)
    expect_named(got, c("n_pts", "n_tox", "eliminated", "cohorts_used", "stop_code",
                        "duration", "n_suspensions", "time_suspended"))
    for (k in names(got)) {
      expect_equal(got[[k]], ref[[k]], tolerance = 1e-12, info = paste(nm, k))
      expect_identical(typeof(got[[k]]), typeof(ref[[k]]), info = paste(nm, k))
    }
  }
})

test_that("the configurations reach the switches they are meant to exercise", {
  res <- lapply(tite_model_configs, function(a) {
    set.seed(5)
    tite_native_simulate(a)
  })
  expect_true(all(res$cap_inside_cohort$stop_code == 3L))
  expect_true(all(rowSums(res$cap_inside_cohort$n_pts) == 10L))
  expect_true(all(rowSums(res$cap_below_first_cohort$n_pts) == 2L))
  expect_true(all(rowSums(res$cap_zero$n_pts) == 0L) && all(res$cap_zero$duration == 0))
  expect_true(any(res$earlystop_rule$stop_code == 2L))
  expect_true(all(res$earlystop_regardless$stop_code == 2L))
  expect_true(any(res$toxic_extrasafe$stop_code %in% c(0L, 1L)))
  expect_true(any(res$certain_and_null_doses$eliminated[, 3]))
  expect_true(all(res$boundary_exponential_weibull$n_suspensions > 0))
  # With max_pending_frac = 0 every decision with a pending patient waits.
  expect_true(all(res$fixed_accrual_no_pending_allowed$time_suspended > 0))
  # Arrivals far apart leave nobody pending: no suspension at all.
  expect_true(all(res$slow_accrual_no_pending$n_suspensions == 0L))
  expect_true(all(res$slow_accrual_no_pending$time_suspended == 0))
})

test_that("with nobody pending the trial uses R's stream as BOIN does", {
  a <- tite_ref_args(accrual_rate = 1e-4, accrual_dist = 2L, n_sims = 50L, max_n = 31L,
                     true_tox = c(0.3, 0.45, 0.6, 0.7, 0.8))
  d <- boin_design(0.3, n_cohorts = 10, cohort_size = 3)
  set.seed(2)
  tite <- tite_native_simulate(a)
  set.seed(2)
  boin <- Dosewright:::boin_simulate_cpp(50L, a$true_tox, a$cohort_sizes, 1L, 100L, FALSE, FALSE,
                                         0L, FALSE, 0.3, 0.95, 0.05, a$b_e, a$b_d, a$b_elim,
                                         31L)
  # BOIN also decides (and may eliminate) after the last cohort; TITE-BOIN does not. The counts
  # agree in every trial, flags wherever the trial stopped before its last cohort; a trial that
  # treated every cohort ends with code 4 (BOIN's code 0 there comes from its final decision).
  same <- boin$cohorts_used < 10L
  expect_true(any(same) && any(!same))
  expect_identical(tite$n_pts, boin$n_pts)
  expect_identical(tite$n_tox, boin$n_tox)
  expect_identical(tite$cohorts_used, boin$cohorts_used)
  expect_identical(tite$eliminated[same, ], boin$eliminated[same, ])
  expect_identical(tite$stop_code, ifelse(same, boin$stop_code, 4L))
})

test_that("the arrival stream depends on accrual_seed only, and fixed accrual draws none", {
  a <- tite_ref_args(n_sims = 20L)
  run <- function(seed, ...) {
    set.seed(9)
    tite_native_simulate(modifyList(a, c(list(accrual_seed = seed), list(...))))
  }
  expect_identical(run(1), run(1))
  r1 <- run(1)
  r2 <- run(2)
  expect_false(identical(r1$duration, r2$duration))
  # The first cohort's outcomes come from R's stream alone.
  expect_identical(r1$n_tox[1, 1], r2$n_tox[1, 1])
  expect_identical(run(1, accrual_dist = 2L), run(999, accrual_dist = 2L))
  set.seed(9)
  expect_identical(attr(tite_ref_simulate(modifyList(a, list(accrual_dist = 2L))),
                        "arrival_draws"), 0L)
})

test_that("n_sims = 0 gives empty results", {
  r <- tite_native_simulate(tite_ref_args(n_sims = 0L))
  expect_identical(dim(r$n_pts), c(0L, 5L))
  expect_length(r$duration, 0)
})

# ---- The interim decision ----

test_that("tite_decision_cpp decides each situation by the rules", {
  a <- tite_ref_args()
  # rule, n, y, pending, follow-up total, shortest follow-up, min_completed, max_pending_frac,
  # expected code (0 escalate, 1 stay, 2 de-escalate, 3 suspend, 4 eliminate); the follow-up
  # requirement is 0.5.
  cases <- read.table(header = TRUE, text = "
    rule  n  y  c    S fmin mc  mpf code why
       0  3  0  0  0.0  Inf  0  0.5  0   table_escalate
       0  3  1  0  0.0  Inf  0  0.5  1   table_stay
       0  3  2  0  0.0  Inf  0  0.5  2   table_deescalate
       1  2  2  0  0.0  Inf  0  0.5  2   no_elimination_below_3
       0  3  3  0  0.0  Inf  0  0.5  4   eliminate
       1  6  4  2  1.0  0.9  0  0.5  4   eliminate_with_pending
       0  3  0  1  0.0  0.6  0  0.5  0   boundary_escalate_at_once
       0  3  0  1  0.0  0.4  0  0.5  3   followup_not_met
       0  3  0  1  0.0  0.6  3  0.5  3   too_few_completed
       0  3  1  2  0.0  0.6  0  0.5  3   too_many_pending
       0  3  1  2  0.0  0.6  0  1.0  2   boundary_deescalate
       0  3  1  2  1.95 0.6  0  1.0  1   boundary_stay
       0 10  3  2  1.5  0.6  0  0.5  1   at_target_never_escalates
       0 10  3  2  0.5  0.6  0  0.5  2   at_target_deescalates
       1  6  1  2  0.1  0.6  0  0.5  1   ess_stay
       1  6  1  2  0.3  0.6  0  0.5  0   ess_escalate
       1  6  1  2  0.3  0.4  0  0.5  3   ess_escalation_waits
       1  3  1  1  0.5  0.6  0  0.5  2   ess_deescalate
       1  3  1  1  0.9  0.6  0  0.5  1   ess_stay_more_followup
       1  3  2  1  0.0  0.6  0  0.0  2   deescalation_never_waits
       1  4  0  1  0.0  0.6  0  0.5  0   ess_no_dlt_escalates
       1  4  0  1  0.0  0.6  0  0.0  3   no_pending_allowed
  ")
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    got <- Dosewright:::tite_decision_cpp(k$n, k$y, k$c, k$S, k$fmin, k$rule, 0.3, a$lambda_e,
                                          a$lambda_d, k$mpf, k$mc, 0.5, a$b_e, a$b_d, a$b_elim)
    expect_identical(got, as.integer(k$code), label = k$why)
  }
})

test_that("tite_decision_cpp agrees with the reference rule over a grid of situations", {
  a <- tite_ref_args()
  g <- expand.grid(n = 1:12, y = 0:12, c = 0:12, S = c(0, 0.4, 1.3, 3.7), rule = 0:1,
                   met = c(TRUE, FALSE))
  g <- g[g$y + g$c <= g$n & (g$c > 0 | g$S == 0) & g$S < pmax(g$c, 0.1), ]
  got <- integer(0)
  for (rule in 0:1) {
    h <- g[g$rule == rule, ]
    got <- c(got, Dosewright:::tite_decision_cpp(h$n, h$y, h$c, h$S, ifelse(h$met, 1, 0), rule,
                                                 0.3, a$lambda_e, a$lambda_d, 0.6, 2L, 0.5,
                                                 a$b_e, a$b_d, a$b_elim))
  }
  g <- rbind(g[g$rule == 0, ], g[g$rule == 1, ])
  want <- vapply(seq_len(nrow(g)), function(i) {
    k <- g[i, ]
    if (a$b_elim[k$n] >= 1 && k$y >= a$b_elim[k$n]) return(4L)
    tite_ref_rule(k$n, k$y, k$c, k$S, k$met, a$b_e[k$n], a$b_d[k$n], k$rule, 0.3, a$lambda_e,
                  a$lambda_d, 0.6, 2L)
  }, 0L)
  expect_identical(got, want)
  expect_true(all(0:4 %in% got))
})

# ---- R API ----

tite_test_design <- function(...) {
  tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3, dlt_window = 28,
                   accrual_rate = 0.2, ...)
}

test_that("tite_check_settings validates and converts the time-to-event settings", {
  s <- Dosewright:::tite_check_settings(28, 0.5, "uniform", "weibull", 0.5, 0.5, 0, 0.5)
  expect_identical(s$accrual_dist_code, 1L)
  expect_identical(s$dlt_time_dist_code, 0L)
  s <- Dosewright:::tite_check_settings(28, 0.5, "fixed", "uniform", 0.5, 0.5, 2, 0.5)
  expect_identical(c(s$accrual_dist_code, s$dlt_time_dist_code, s$min_completed), c(2L, 1L, 2L))
  s <- Dosewright:::tite_check_settings(28, 0.5, "exponential", "uniform", 0.5, 0, 0, 1)
  expect_identical(s$accrual_dist_code, 0L)
})

test_that("tite_boin_design checks its settings", {
  expect_error(tite_boin_design(0.3, 10, accrual_rate = 1), "`dlt_window` must be given")
  expect_error(tite_boin_design(0.3, 10, dlt_window = 28), "`accrual_rate` must be given")
  bad <- list(
    list(dlt_window = -1, "`dlt_window` must be a single number greater than 0, not -1."),
    list(accrual_rate = 0, "`accrual_rate` must be a single number greater than 0, not 0."),
    list(accrual_rate = 1e4, "`accrual_rate` times `dlt_window` (the expected arrivals within one assessment window) must be at most 10000, not 280000."),
    list(accrual_dist = "poisson",
         "`accrual_dist` must be one of \"exponential\", \"uniform\", \"fixed\", not \"poisson\"."),
    list(dlt_time_dist = "gamma",
         "`dlt_time_dist` must be one of \"weibull\", \"uniform\", not \"gamma\"."),
    list(late_dlt_frac = 1, "`late_dlt_frac` must be a single number strictly between 0 and 1"),
    list(max_pending_frac = 1.5, "`max_pending_frac` must be a single number between 0 and 1"),
    list(min_completed = -1, "`min_completed` must be a single whole number of at least 0"),
    list(min_followup_frac = NA, "`min_followup_frac` must be a single number between 0 and 1"),
    list(rule = "crm", "`rule` must be one of \"boundary\", \"ess\", not \"crm\"."),
    list(weighted_followup = NA, "`weighted_followup` must be TRUE or FALSE, not NA."),
    list(followup_weights = c(1, 1),
         "`followup_weights` must be three non-negative numbers that are not all 0"),
    list(followup_weights = c(0, 0, 0), "`followup_weights` must be three non-negative"),
    list(target = 1.2, "`target` must be a single number strictly between 0 and 1, not 1.2.")
  )
  for (b in bad) {
    args <- modifyList(list(target = 0.3, n_cohorts = 10, dlt_window = 28, accrual_rate = 0.2),
                       b[names(b) != ""])
    expect_error(do.call(tite_boin_design, args), b[[which(names(b) == "")]], fixed = TRUE)
  }
})

test_that("the design keeps BOIN's tables and scales the follow-up weights", {
  d <- tite_test_design(weighted_followup = TRUE, followup_weights = c(1, 2, 5))
  b <- boin_design(0.3, n_cohorts = 10, cohort_size = 3)
  expect_s3_class(d, c("tite_boin_design", "dw_design"), exact = TRUE)
  expect_identical(d$tables, b$tables)
  expect_equal(d$followup_weights, c(1, 2, 5) / 8)
  expect_identical(d$rule_code, 0L)
  expect_identical(tite_test_design(rule = "ess")$rule_code, 1L)
  expect_output(print(d), "DLT assessment window 28")
  expect_output(print(d), "Suspend accrual if more than 50% of the patients")
})

test_that("simulate_oc is reproducible, restores the caller's stream and uses chunk seeds", {
  d <- tite_test_design(max_n = 20)
  p <- c(0.05, 0.15, 0.3, 0.45, 0.6)
  set.seed(77)
  before <- .Random.seed
  oc1 <- simulate_oc(d, p, n_sims = 1200, seed = 3, progress = FALSE, keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  oc2 <- simulate_oc(d, p, n_sims = 1200, seed = 3, progress = FALSE, keep_trials = TRUE)
  expect_identical(oc1$trials, oc2$trials)
  expect_false(identical(simulate_oc(d, p, n_sims = 1200, seed = 4, progress = FALSE,
                                     keep_trials = TRUE)$trials, oc1$trials))
  # The same trials by hand: two chunk seeds drawn first, then the chunks on R's stream.
  a <- Dosewright:::tite_boin_native_args(d)
  set.seed(3)
  seeds <- floor(runif(2) * 2147483647)
  run <- function(n, s) {
    Dosewright:::tite_boin_simulate_cpp(n, p, a$cohorts, a$start_dose, a$n_earlystop,
      a$earlystop_regardless, a$extrasafe, a$target, a$cutoff_eli, a$offset, a$b_e, a$b_d,
      a$b_elim, a$max_n, a$tite_rule, a$lambda_e, a$lambda_d, a$max_pending_frac,
      a$min_completed, a$min_followup_frac, a$dlt_window, a$accrual_dist, a$accrual_rate,
      a$dlt_time_dist, a$late_dlt_frac, a$weighted_followup, a$followup_weights, s)
  }
  r1 <- run(1000L, seeds[1])
  r2 <- run(200L, seeds[2])
  expect_identical(oc1$trials$duration, c(r1$duration, r2$duration))
  expect_identical(oc1$trials$n_pts, rbind(r1$n_pts, r2$n_pts))
  expect_true(all(oc1$trials$stop_code == 3L))
  expect_identical(oc1$overall$quantity, c("Sample size", "Duration", "Suspensions of accrual",
                                           "Time accrual was suspended", "DLTs"))
  expect_equal(oc1$overall$mean[2], mean(oc1$trials$duration))
  sel <- Dosewright:::boin_select_mtd_cpp(oc1$trials$n_pts, oc1$trials$n_tox, 0.3, 0.95, FALSE,
                                          0.05, FALSE, d$lambda_d, 0L)
  expect_identical(oc1$trials$mtd, sel$mtd)
  expect_s3_class(oc1, "tite_boin_oc")
  expect_output(print(oc1), "Mean duration")
})

test_that("simulate_oc checks its scenario", {
  d <- tite_test_design(start_dose = 3)
  expect_error(simulate_oc(d, c(0.1, 1.2)), "`true_tox[2]` must be a probability in [0, 1], not 1.2", fixed = TRUE)
  expect_error(simulate_oc(d, c(0.1, 0.2)), "`start_dose` of the design \\(3\\) must be one of")
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3), n_sims = -1), "`n_sims` must be")
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3), seed = "a"), "`seed` must be")
})

test_that("next_dose applies the interim rules to a real trial's data", {
  d <- tite_test_design()
  nd <- function(current, n_pts, n_tox, dlt, followup, design = d) {
    next_dose(design, current = current, n_pts = n_pts, n_tox = n_tox, dlt = dlt,
              followup = followup)
  }
  six <- c(FALSE, TRUE, FALSE, FALSE, FALSE, FALSE)
  # 3 pending among 6 with 1 DLT: the boundary rule escalates once the follow-up total reaches
  # 3 - (6 lambda_e - 1)(1 - p)/p with p = 1.15 / 4.
  p <- 1.15 / 4
  need <- 3 - (6 * d$lambda_e - 1) * (1 - p) / p
  # By default (the published rule) escalation needs no minimum follow-up of each pending
  # patient; with min_followup_frac = 0.5 it waits until each has been followed half the window.
  half <- tite_test_design(min_followup_frac = 0.5)
  cases <- list(
    list(f = c(28, 28, 28, 20, 16, 10), decision = "stay", half = "stay"),
    list(f = c(28, 28, 28, 27, 27, 14), decision = "escalate", half = "escalate"),
    list(f = c(28, 28, 28, 27, 27, 13.5), decision = "escalate", half = "suspend"),
    list(f = c(28, 28, 20, 20, 16, 10), decision = "suspend", half = "suspend")
  )
  to <- c(stay = 2L, escalate = 3L, suspend = NA_integer_)
  for (k in cases) {
    r <- nd(2, c(3, 6, 0, 0), c(0, 1, 0, 0), six, k$f)
    expect_identical(r$decision, k$decision)
    expect_identical(r$next_dose, to[[k$decision]])
    r <- nd(2, c(3, 6, 0, 0), c(0, 1, 0, 0), six, k$f, design = half)
    expect_identical(r$decision, k$half)
  }
  expect_lt(sum(c(20, 16, 10)) / 28, need)
  expect_gte(sum(c(27, 27, 14)) / 28, need)
  # Elimination: at the lowest dose the trial stops; above it the next cohort goes lower.
  expect_identical(nd(1, c(3, 0), c(3, 0), c(TRUE, TRUE, TRUE), c(5, 5, 5))$decision, "stop")
  r <- nd(2, c(3, 3, 0), c(0, 3, 0), c(TRUE, TRUE, TRUE), c(5, 5, 5))
  expect_identical(c(r$decision, as.character(r$next_dose)), c("eliminate", "1"))
  expect_identical(r$eliminated, c(FALSE, TRUE, TRUE))
  # Without pending patients the decision is BOIN's.
  b <- boin_design(0.3, n_cohorts = 10, cohort_size = 3)
  for (y in 0:2) {
    r <- nd(2, c(3, 3, 0), c(0, y, 0), seq_len(3) <= y, c(28, 28, 28))
    expect_identical(r$decision, next_dose(b, 2, c(3, 3, 0), c(0, y, 0))$decision)
  }
  # The patient list may be longer than the design's tables.
  r <- nd(1, c(40, 0), c(2, 0), seq_len(40) <= 2, rep(28, 40))
  expect_identical(r$decision, "escalate")
  expect_output(print(nd(2, c(3, 6, 0, 0), c(0, 1, 0, 0), six, cases[[1]]$f)),
                "3 pending\\): STAY to dose 2")
})

test_that("next_dose checks the trial's data", {
  d <- tite_test_design()
  expect_error(next_dose(d, 2, c(3, 2), c(0, 0), dlt = c(FALSE, FALSE, FALSE), followup = 1:3),
               "must agree with `dlt` \\(3 patients, 0 DLTs\\)")
  expect_error(next_dose(d, 2, c(3, 2), c(0, 0), dlt = c(NA, FALSE), followup = 1:2),
               "`dlt` must be a logical vector")
  expect_error(next_dose(d, 2, c(3, 2), c(0, 0), dlt = c(FALSE, FALSE), followup = c(1, -1)),
               "`followup` must be a vector of 2 non-negative numbers")
  expect_error(next_dose(d, 3, c(3, 2), c(0, 0), dlt = c(FALSE, FALSE), followup = 1:2),
               "`current` must be a single whole number from 1 to 2")
  expect_error(next_dose(d, 2, c(3, 2), c(0, 3), dlt = c(FALSE, FALSE), followup = 1:2),
               "`n_tox` must not exceed `n_pts`")
})

test_that("decision_table lists every situation with the rule's decision", {
  d <- tite_test_design(rule = "ess", min_completed = 2, min_followup_frac = 0.5)
  dt <- decision_table(d, n_max = 6, followup_total = c(0, 0.5, 1, 2.5))
  expect_s3_class(dt, "dw_decision_table")
  expect_named(dt, c("n_pts", "n_tox", "n_pending", "followup_total", "decision"))
  expect_true(all(dt$n_tox + dt$n_pending <= dt$n_pts))
  expect_true(all(dt$followup_total < pmax(dt$n_pending, 1e-9) | dt$n_pending == 0))
  expect_true(all(dt$followup_total[dt$n_pending == 0] == 0))
  # Without pending patients: BOIN's table.
  full <- dt[dt$n_pending == 0, ]
  tab <- d$tables
  want <- ifelse(tab$b_elim[full$n_pts] > 0 & full$n_tox >= tab$b_elim[full$n_pts], "eliminate",
          ifelse(full$n_tox <= tab$b_e[full$n_pts], "escalate",
          ifelse(full$n_tox >= tab$b_d[full$n_pts], "de-escalate", "stay")))
  expect_identical(full$decision, want)
  # Every pending row against the reference rule.
  pend <- dt[dt$n_pending > 0, ]
  want <- vapply(seq_len(nrow(pend)), function(i) {
    k <- pend[i, ]
    if (tab$b_elim[k$n_pts] > 0 && k$n_tox >= tab$b_elim[k$n_pts]) return("eliminate")
    c("escalate", "stay", "de-escalate", "suspend")[1 + tite_ref_rule(
      k$n_pts, k$n_tox, k$n_pending, k$followup_total, TRUE, tab$b_e[k$n_pts],
      tab$b_d[k$n_pts], 1L, 0.3, d$lambda_e, d$lambda_d, 0.5, 2L)]
  }, "")
  expect_identical(pend$decision, want)
  # Without the follow-up requirement met, no escalation with pending patients, only waiting.
  unmet <- decision_table(d, n_max = 6, followup_total = c(0, 0.5, 1, 2.5), followup_met = FALSE)
  up <- dt$decision == "escalate" & dt$n_pending > 0
  expect_true(any(up))
  expect_identical(unmet$decision[up], rep("suspend", sum(up)))
  expect_identical(unmet$decision[!up], dt$decision[!up])
  expect_output(print(dt), "E escalate, S stay, D de-escalate, W suspend")
  expect_error(decision_table(d, n_max = 0), "`n_max` must be a single whole number from 1")
  expect_error(decision_table(d, followup_total = -1), "`followup_total` must be a vector")
  expect_error(decision_table(d, followup_met = "yes"), "`followup_met` must be TRUE or FALSE")
  expect_error(decision_table(list()), "`design` must be a design object of this package")
})

test_that("the default decisions are those of the published decision table", {
  # Target 0.2, cohorts of 3: with 9 patients, 1 DLT and 3 pending, escalate if and only if the
  # standardised total follow-up of the pending patients is at least 0.77.
  d <- tite_boin_design(target = 0.2, n_cohorts = 12, cohort_size = 3, dlt_window = 1,
                        accrual_rate = 1)
  grid <- seq(0, 2.999, by = 0.001)
  dt <- decision_table(d, n_max = 9, followup_total = grid)
  row <- dt[dt$n_pts == 9 & dt$n_tox == 1 & dt$n_pending == 3, ]
  up <- row$decision == "escalate"
  expect_true(all(row$decision[!up] == "stay"))
  threshold <- min(row$followup_total[up])
  expect_true(all(up == (row$followup_total >= threshold)))
  expect_identical(round(threshold, 2), 0.77)  # the table prints two decimals
  # The same through next_dose, with pending patients' follow-up adding up to 0.76 and 0.78.
  dlt <- c(TRUE, rep(FALSE, 8))
  for (s in c(0.76, 0.78)) {
    r <- next_dose(d, 2, c(3, 9, 0, 0), c(0, 1, 0, 0), dlt = dlt,
                   followup = c(rep(1, 6), rep(s / 3, 3)))
    expect_identical(r$decision, if (s >= 0.77) "escalate" else "stay")
  }
  expect_output(print(dt), "total follow-up of the pending patients in windows \\(columns\\)\\.")
})

test_that("next_dose and decision_table agree on every input", {
  set.seed(11)
  designs <- list(default = tite_test_design(),
                  ess = tite_test_design(rule = "ess", max_pending_frac = 0.7, extrasafe = TRUE),
                  low = tite_boin_design(target = 0.2, n_cohorts = 8, dlt_window = 1,
                                         accrual_rate = 1, min_completed = 2),
                  half = tite_test_design(min_followup_frac = 0.5))
  seen <- character()
  for (nm in names(designs)) {
    d <- designs[[nm]]
    W <- d$tite$dlt_window
    cases <- expand.grid(n = 1:9, c = 0:9, y = 0:9)
    cases <- cases[cases$c + cases$y <= cases$n, ]
    got <- character(nrow(cases))
    S <- numeric(nrow(cases))
    met <- logical(nrow(cases))
    for (i in seq_len(nrow(cases))) {
      n <- cases$n[i]
      c <- cases$c[i]
      y <- cases$y[i]
      # Pending patients followed for random shares of the window; the others completed.
      f_pend <- runif(c, 0, W)
      r <- next_dose(d, 2, c(3, n, 0, 0), c(0, y, 0, 0), dlt = c(rep(TRUE, y), rep(FALSE, n - y)),
                     followup = c(runif(y, 0, 2 * W), rep(W, n - y - c), f_pend))
      got[i] <- if (r$decision == "stop") "stay" else r$decision
      S[i] <- r$followup_total
      met[i] <- c == 0 || min(f_pend) >= d$tite$min_followup_frac * W
    }
    for (m in c(TRUE, FALSE)) {
      tab <- decision_table(d, n_max = 9, followup_total = S, followup_met = m)
      k <- which(met == m)
      key <- function(n, y, c, s) paste(n, y, c, sprintf("%.17g", s))
      want <- tab$decision[match(key(cases$n[k], cases$y[k], cases$c[k], S[k]),
                                 key(tab$n_pts, tab$n_tox, tab$n_pending, tab$followup_total))]
      expect_identical(got[k], want, label = paste(nm, "decisions"))
    }
    seen <- c(seen, got)
  }
  expect_setequal(unique(seen), c("escalate", "stay", "de-escalate", "suspend", "eliminate"))
})

test_that("select_mtd of a TITE-BOIN trial is BOIN's", {
  d <- tite_test_design()
  b <- boin_design(0.3, n_cohorts = 10, cohort_size = 3)
  r <- select_mtd(d, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))
  expect_identical(r$mtd, select_mtd(b, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))$mtd)
  expect_identical(r$design_name, "TITE-BOIN")
})
