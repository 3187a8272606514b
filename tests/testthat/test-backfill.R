# Backfill designs: the native simulation and replay against the reference model of
# helper-backfill.R, the replay's streams and edge cases, and the R API.

expect_trial_equal <- function(model, native, i) {
  row <- function(x) if (is.matrix(x)) x[i, ] else x[i]
  for (key in c("n_pts", "n_tox", "n_bf", "n_resp")) {
    expect_identical(as.integer(model[[key]]), row(native[[key]]), info = key)
  }
  expect_identical(model$eliminated, row(native$eliminated))
  for (key in c("cohorts_used", "stop_code", "n_suspensions", "n_turned_away")) {
    expect_identical(as.integer(model[[key]]), row(native[[key]]), info = key)
  }
  expect_equal(model$duration, row(native$duration))
  expect_equal(model$time_suspended, row(native$time_suspended))
}

expect_patients_equal <- function(model, replay) {
  pt <- model$patients
  expect_identical(replay$dose, as.integer(pt$dose))
  expect_identical(replay$backfill, pt$bf)
  expect_identical(replay$dlt, pt$dlt)
  expect_equal(replay$entry, pt$entry)
  expect_equal(replay$done, pt$end)
  expect_equal(replay$response, pt$resp)
  expect_identical(replay$cohorts_used, as.integer(model$cohorts_used))
  expect_identical(replay$stop_code, as.integer(model$stop_code))
  expect_identical(replay$n_suspensions, as.integer(model$n_suspensions))
}

# Configurations of the simulation test and the rules each must exercise over its trials.
sim_cases <- list(
  list(name = "time-to-event rule, backfill and jumps",
       cfg = bf_cfg(), events = c("backfilled", "jumps", "eliminated")),
  list(name = "completed-outcome rule with turned-away patients",
       cfg = bf_cfg(tite_mode = 0L, turn_away = 1L, accrual_rate = 2),
       events = c("completed_wait", "turned_away", "backfilled")),
  list(name = "no response: suspensions without an open dose, turned away",
       cfg = bf_cfg(true_resp = rep(0, 5), turn_away = 1L, accrual_rate = 3, min_completed = 2L,
                    max_pending_frac = 1),
       events = c("turned_away", "suspended_no_open_dose")),
  list(name = "reconciliation from the lowest, completed outcomes, lowest backfill dose",
       cfg = bf_cfg(true_tox = c(0.45, 0.4, 0.05, 0.5, 0.6),
                    true_resp = c(0.7, 0.6, 0.5, 0.5, 0.5), accrual_rate = 3,
                    reconcile_lowest = 1L, bf_lowest = 1L, tite_mode = 0L),
       events = c("reconcile_changed", "backfilled")),
  list(name = "cap on dose-finding patients, fixed accrual, uniform times, rho = 1",
       cfg = bf_cfg(max_n = 10L, accrual_dist = 2L, dlt_time_dist = 1L, rho = 1,
                    accrual_rate = 2),
       events = c("capped", "backfilled")),
  list(name = "early stopping, extra safety, uniform accrual, negative rho, small cap",
       cfg = bf_cfg(n_earlystop = 9L, extrasafe = TRUE, accrual_dist = 1L, bf_lowest = 1L,
                    rho = -0.7, true_tox = c(0.35, 0.4, 0.5, 0.6, 0.7), start_dose = 2L,
                    bf_cap = 4L),
       events = c("eliminated", "backfilled"))
)

test_that(paste("the simulation follows the reference model trial by trial, and the replay of",
                "each trial's streams reproduces it"), {
  for (cs in sim_cases) {
    n <- 5L
    set.seed(11)
    native <- bf_simulate(cs$cfg, n, 7)
    set.seed(11)
    src <- bf_live_source(7)
    events <- 0
    for (i in seq_len(n)) {
      at <- c(length(src$log$de), length(src$log$gap), length(src$log$extra))
      model <- bf_model_trial(cs$cfg, src)
      events <- events + model$events
      expect_trial_equal(model, native, i)
      # The uniforms this trial drew, stream by stream, replay it exactly.
      after <- function(x, k) x[seq_along(x) > k]
      de <- after(src$log$de, at[1])
      gap <- after(src$log$gap, at[2])
      extra <- after(src$log$extra, at[3])
      rp <- bf_replay(cs$cfg, de, gap, extra)
      expect_patients_equal(model, rp)
      expect_identical(rp$used, c(length(de), length(gap), length(extra)))
      tally <- function(x) vapply(seq_along(cs$cfg$true_tox), function(j) sum(x & rp$dose == j),
                                  0L)
      expect_identical(tally(TRUE), native$n_pts[i, ])
      expect_identical(tally(rp$dlt), native$n_tox[i, ])
      expect_identical(tally(rp$backfill), native$n_bf[i, ])
      expect_identical(tally(is.finite(rp$response)), native$n_resp[i, ])
    }
    for (ev in cs$events) expect_gt(events[[ev]], 0, label = paste(cs$name, ev))
  }
})

# Hand-made streams: outcomes mostly without dose-finding DLTs, every patient responding.
replay_cases <- list(
  list(name = "time-to-event reconciliation turning escalation into de-escalation",
       tite_mode = 1L, seed = 6, events = "reconcile_deescalate"),
  list(name = "time-to-event reconciliation below the next lower dose",
       tite_mode = 1L, seed = 78, events = "reconcile_below"),
  list(name = "completed-outcome reconciliation pulling the decision down",
       tite_mode = 0L, seed = 37, events = c("reconcile_deescalate", "reconcile_below"))
)

test_that("the replay follows the reference model on hand-made streams", {
  for (cs in replay_cases) {
    cfg <- bf_cfg(tite_mode = cs$tite_mode, true_tox = c(0.5, 0.3, 0.2, 0.3, 0.5),
                  true_resp = rep(1, 5), bf_lowest = 1L, accrual_rate = 4,
                  cohort_sizes = rep(3L, 6))
    set.seed(cs$seed)
    de <- runif(60, 0.2, 1)
    gap <- runif(300)
    extra <- runif(600)
    src <- bf_scripted_source(de, gap, extra)
    model <- bf_model_trial(cfg, src)
    for (ev in cs$events) expect_gt(model$events[[ev]], 0, label = paste(cs$name, ev))
    rp <- bf_replay(cfg, de, gap, extra)
    expect_patients_equal(model, rp)
    expect_identical(rp$used, src$pos())
  }
})

test_that("an empty cohort list gives an empty trial", {
  rp <- bf_replay(bf_cfg(cohort_sizes = integer(0)), numeric(0), numeric(0), numeric(0))
  expect_identical(rp$dose, integer(0))
  expect_identical(rp$backfill, logical(0))
  expect_identical(rp$response, numeric(0))
  expect_identical(c(rp$cohorts_used, rp$stop_code, rp$n_suspensions), c(0L, 4L, 0L))
  expect_identical(rp$used, c(0L, 0L, 0L))
  sim <- bf_simulate(bf_cfg(cohort_sizes = integer(0)), 2L, 1)
  expect_identical(sim$stop_code, c(4L, 4L))
  expect_identical(sim$duration, c(0, 0))
})

test_that("fixed accrual takes nothing from the gap stream, and unused values stay unused", {
  cfg <- bf_cfg(accrual_dist = 2L, accrual_rate = 0.25, cohort_sizes = rep(3L, 4))
  rp <- bf_replay(cfg, rep(0.5, 20), numeric(0), rep(0.9, 30))
  # Gaps of 4 exceed the window of 3: nothing pending, no suspension, one response value each.
  expect_identical(rp$used, c(12L, 0L, 12L))
  expect_equal(rp$entry, 4 * (0:11))
  expect_identical(rp$n_suspensions, 0L)
  expect_identical(rp$dose, rep(1:4, each = 3))
  # Simulated trials with fixed accrual do not depend on the seed.
  set.seed(3)
  a <- bf_simulate(cfg, 20L, 1)
  set.seed(3)
  b <- bf_simulate(cfg, 20L, 2)
  expect_identical(a[c("n_pts", "n_tox", "duration")], b[c("n_pts", "n_tox", "duration")])
})

test_that("a trial without suspensions takes one gap and one extra value per patient", {
  cfg <- bf_cfg(accrual_rate = 0.1, dlt_window = 0.001, resp_window = 0.001)
  set.seed(5)
  de <- runif(40)
  gap <- runif(40, 0.5, 1)  # gaps of at least 6.9 time units
  rp <- bf_replay(cfg, de, gap, runif(40))
  P <- length(rp$dose)
  expect_identical(rp$used, c(P, P, P))
  expect_false(any(rp$backfill))
  expect_identical(rp$n_suspensions, 0L)
})

test_that("a cohort cut by the cap takes its full size from de_u and no gap after it", {
  cfg <- bf_cfg(max_n = 7L, accrual_dist = 0L, accrual_rate = 0.1, dlt_window = 0.001,
                resp_window = 0.001)
  rp <- bf_replay(cfg, rep(0.9, 9), rep(0.5, 10), rep(0.9, 10))
  expect_identical(rp$stop_code, 3L)
  expect_identical(rp$cohorts_used, 3L)
  expect_identical(length(rp$dose), 7L)
  # 9 DLT uniforms; gaps: 2 + 1 + 2 + 1 within and after the full cohorts, none after the cut.
  expect_identical(rp$used, c(9L, 6L, 7L))
  # Fewer values fail exactly where they run out.
  expect_error(bf_replay(cfg, rep(0.9, 8), rep(0.5, 10), rep(0.9, 10)),
               "^the scripted stream 'de_u' ran out$")
  expect_error(bf_replay(cfg, rep(0.9, 9), rep(0.5, 5), rep(0.9, 10)),
               "^the scripted stream 'gap_u' ran out$")
  expect_error(bf_replay(cfg, rep(0.9, 9), rep(0.5, 6), rep(0.9, 6)),
               "^the scripted stream 'extra_u' ran out$")
  expect_error(bf_replay(bf_cfg(), c(0.5, 0.5), numeric(0), numeric(0)),
               "^the scripted stream 'de_u' ran out$")
  # A backfill patient takes its DLT value and then its response value from extra_u.
  cfg2 <- bf_cfg(true_resp = rep(1, 5), accrual_dist = 2L, accrual_rate = 4,
                 cohort_sizes = rep(3L, 3))
  full <- bf_replay(cfg2, rep(0.9, 9), numeric(0), rep(0.01, 100))
  expect_true(any(full$backfill))
  n_extra <- length(full$dose) + sum(full$backfill)
  expect_identical(full$used[3], n_extra)
  expect_error(bf_replay(cfg2, rep(0.9, 9), numeric(0), rep(0.01, n_extra - 1)),
               "^the scripted stream 'extra_u' ran out$")
})

test_that("rho links the response uniform to the DLT uniform", {
  cfg <- bf_cfg(accrual_dist = 2L, accrual_rate = 0.1, dlt_window = 1, resp_window = 1,
                cohort_sizes = 3L, true_tox = rep(0.6, 5), true_resp = rep(0.6, 5),
                dlt_time_dist = 1L)
  de <- c(0.1, 0.5, 0.7)
  # rho = 1: the response follows the DLT uniform, even when the response uniform is 0.
  r1 <- bf_replay(modifyList(cfg, list(rho = 1)), de, numeric(0), c(0, 0.99, 0.2))
  expect_identical(r1$dlt, c(TRUE, TRUE, FALSE))
  expect_equal(r1$response - r1$entry, c(0.1 / 0.6, 0.5 / 0.6, Inf))
  # rho = 0: the response uniform is used as drawn.
  r0 <- bf_replay(cfg, de, numeric(0), c(0, 0.99, 0.3))
  expect_equal(r0$response - r0$entry, c(0, Inf, 0.3 / 0.6))
})

test_that("n_sims = 0 gives empty results of the right shape", {
  sim <- bf_simulate(bf_cfg(), 0L, 1)
  expect_identical(dim(sim$n_pts), c(0L, 5L))
  expect_identical(names(sim), c("n_pts", "n_tox", "n_bf", "n_resp", "eliminated",
                                 "cohorts_used", "stop_code", "duration", "n_suspensions",
                                 "time_suspended", "n_turned_away"))
})

# ---- R API ----

bf_test_design <- function(...) {
  backfill_design(target = 0.3, n_cohorts = 8, cohort_size = 3, dlt_window = 1,
                  accrual_rate = 2, ...)
}
p_tox <- c(0.05, 0.15, 0.3, 0.45, 0.6)
p_resp <- c(0.2, 0.4, 0.5, 0.5, 0.5)

test_that("simulate_oc runs chunks with per-chunk seeds drawn from R's stream", {
  d <- bf_test_design(decision_rule = "completed", turn_away = TRUE, bf_dose = "lowest")
  oc <- simulate_oc(d, p_tox, p_resp, n_sims = 1500, seed = 9, progress = FALSE,
                    keep_trials = TRUE)
  a <- Dosewright:::backfill_native_args(d, 5L)
  # Count tables long enough for every dose-finding patient and bf_cap backfill patients per dose.
  expect_identical(length(a$b_e), 24L + 5L * 12L)
  expect_identical(c(a$tite_mode, a$bf_lowest, a$reconcile_lowest, a$turn_away),
                   c(0L, 1L, 0L, 1L))
  set.seed(9)
  seeds <- floor(runif(2) * 2147483647)
  run <- function(n, s) {
    do.call(Dosewright:::backfill_simulate_cpp,
            c(list(n_sims = n), a[1], list(true_tox = p_tox, true_resp = p_resp), a[-1],
              list(seed = s)))
  }
  one <- run(1000L, seeds[1])
  two <- run(500L, seeds[2])
  for (key in names(one)) {
    expect_identical(oc$trials[[key]], if (is.matrix(one[[key]]))
      rbind(one[[key]], two[[key]]) else c(one[[key]], two[[key]]), info = key)
  }
  sel <- Dosewright:::boin_select_mtd_cpp(oc$trials$n_pts, oc$trials$n_tox, 0.3, 0.95, FALSE,
                                          0.05, FALSE, d$lambda_d, 0L)
  expect_identical(oc$trials$mtd, sel$mtd)
  expect_equal(oc$doses$`Backfill patients_mean`, colMeans(oc$trials$n_bf))
  expect_equal(oc$doses$`Dose-finding patients_mean`,
               colMeans(oc$trials$n_pts - oc$trials$n_bf))
  expect_equal(oc$doses$Responses_mean, colMeans(oc$trials$n_resp))
  expect_equal(oc$overall$mean[oc$overall$quantity == "Duration"], mean(oc$trials$duration))
  expect_gt(sum(oc$trials$n_bf), 0)
  expect_gt(sum(oc$trials$n_turned_away), 0)
  # A seed leaves the caller's stream alone and reproduces the result.
  set.seed(1)
  before <- .Random.seed
  again <- simulate_oc(d, p_tox, p_resp, n_sims = 1500, seed = 9, progress = FALSE,
                       keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(again$trials, oc$trials)
})

test_that("replay_trial reproduces a trial of simulate_oc from the streams it drew", {
  d <- bf_test_design(accrual_dist = "uniform", rho = 0.4)
  oc <- simulate_oc(d, p_tox, p_resp, n_sims = 2, seed = 21, progress = FALSE, keep_trials = TRUE)
  set.seed(21)
  s <- floor(runif(1) * 2147483647)
  src <- bf_live_source(s)
  cfg <- Dosewright:::backfill_native_args(d, 5L)
  cfg$true_tox <- p_tox
  cfg$true_resp <- p_resp
  model <- bf_model_trial(cfg, src)
  rp <- replay_trial(d, src$log$de, src$log$gap, src$log$extra, true_tox = p_tox,
                     true_resp = p_resp)
  expect_s3_class(rp, "dw_trial_replay")
  expect_identical(rp$doses$n_pts, oc$trials$n_pts[1, ])
  expect_identical(rp$doses$n_backfill, oc$trials$n_bf[1, ])
  expect_identical(rp$doses$n_tox, oc$trials$n_tox[1, ])
  expect_identical(rp$doses$n_resp, oc$trials$n_resp[1, ])
  expect_identical(c(rp$cohorts_used, rp$stop_code, rp$n_suspensions),
                   c(oc$trials$cohorts_used[1], oc$trials$stop_code[1],
                     oc$trials$n_suspensions[1]))
  expect_identical(unname(rp$used), c(length(src$log$de), length(src$log$gap),
                                      length(src$log$extra)))
  expect_identical(names(rp$patients), c("patient", "dose", "backfill", "dlt", "entry",
                                         "outcome_known", "response_time"))
  expect_equal(rp$patients$entry, model$patients$entry)
  expect_equal(rp$patients$outcome_known, model$patients$end)
})

test_that("select_mtd of a backfill design is BOIN's selection on all patients", {
  d <- bf_test_design(bound_mtd = TRUE)
  b <- boin_design(target = 0.3, n_cohorts = 8, cohort_size = 3, bound_mtd = TRUE)
  n <- c(9, 12, 12, 6, 0)
  y <- c(0, 1, 3, 4, 0)
  s1 <- select_mtd(d, n_pts = n, n_tox = y)
  s2 <- select_mtd(b, n_pts = n, n_tox = y)
  expect_identical(s1$mtd, s2$mtd)
  expect_identical(s1$table, s2$table)
})

test_that("print methods show the design and the replayed trial", {
  d <- bf_test_design(max_n = 20, extrasafe = TRUE, bf_cap = 6, turn_away = TRUE)
  out <- capture.output(print(d))
  expect_match(out[1], "BOIN design with backfill patients")
  expect_true(any(grepl("at most 20 dose-finding patients", out, fixed = TRUE)))
  expect_true(any(grepl("Extra safety: stop if P(DLT rate > 0.3 | data) > 0.9", out,
                        fixed = TRUE)))
  expect_true(any(grepl("up to 6 patients per dose; arrivals without an open dose are turned away",
                        out, fixed = TRUE)))
  expect_true(any(grepl("^Escalate if # of DLTs <= +0 +0 +0 +0 +1", out)))
  rp <- replay_trial(d, de_u = rep(c(0.9, 0.5, 0.02), 8), gap_u = rep(0.3, 80),
                     extra_u = rep(c(0.1, 0.8), 60), true_tox = p_tox, true_resp = p_resp)
  out <- capture.output(print(rp))
  P <- nrow(rp$patients)
  expect_true(any(grepl(sprintf("%d patients (%d dose-finding, %d backfill)", P,
                                sum(!rp$patients$backfill), sum(rp$patients$backfill)), out,
                        fixed = TRUE)))
  expect_true(any(grepl(sprintf("de_u %d of 24, gap_u %d of 80, extra_u %d of 120",
                                rp$used[[1]], rp$used[[2]], rp$used[[3]]), out, fixed = TRUE)))
  expect_true(any(grepl(rp$stop_reason, out, fixed = TRUE)))
  expect_identical(sum(grepl("^ +[0-9]+ +[0-9] +(TRUE|FALSE) +(TRUE|FALSE)", out)), P)
})

test_that("the defaults reproduce the published operating characteristics", {
  # Published (10,000 trials): correct selection 79.9%, overdose selection 12.6%, 16.6 patients,
  # 8.3 months. Here 2,000 trials; each figure must lie within 3 combined Monte Carlo standard
  # errors of the published one.
  d <- backfill_design(target = 0.25, n_cohorts = 10, cohort_size = 3, n_earlystop = 9,
                       dlt_window = 1, accrual_rate = 3)
  expect_identical(c(d$decision_rule, as.character(d$turn_away), as.character(d$bf_cap)),
                   c("completed", "TRUE", "12"))
  oc <- simulate_oc(d, true_tox = c(0.25, 0.41, 0.45, 0.49, 0.53), true_resp = rep(0.5, 5),
                    n_sims = 2000, seed = 7, progress = FALSE, keep_trials = TRUE)
  m <- 2000
  pcs <- mean(oc$trials$mtd %in% 1L)
  over <- mean(oc$trials$mtd %in% 2:5)
  n <- rowSums(oc$trials$n_pts)
  dur <- oc$trials$duration
  within <- function(ours, pub, se_ours, se_pub) {
    expect_lt(abs(ours - pub), 3 * sqrt(se_ours^2 + se_pub^2))
  }
  within(100 * pcs, 79.9, 100 * sqrt(pcs * (1 - pcs) / m), 100 * sqrt(0.799 * 0.201 / 1e4))
  within(100 * over, 12.6, 100 * sqrt(over * (1 - over) / m), 100 * sqrt(0.126 * 0.874 / 1e4))
  within(mean(n), 16.6, sd(n) / sqrt(m), sd(n) / 100)
  within(mean(dur), 8.3, sd(dur) / sqrt(m), sd(dur) / 100)
  # The package's time-to-event option without turning arrivals away is shorter and smaller.
  tite <- backfill_design(target = 0.25, n_cohorts = 10, cohort_size = 3, n_earlystop = 9,
                          dlt_window = 1, accrual_rate = 3, decision_rule = "tite",
                          turn_away = FALSE)
  ot <- simulate_oc(tite, true_tox = c(0.25, 0.41, 0.45, 0.49, 0.53), true_resp = rep(0.5, 5),
                    n_sims = 2000, seed = 7, progress = FALSE)
  expect_lt(ot$overall$mean[ot$overall$quantity == "Duration"], mean(dur) - 1)
})

test_that("backfill_design validates its arguments", {
  cases <- list(
    list(list(target = 1.2), "`target` must be a single number strictly between 0 and 1, not 1.2."),
    list(list(dlt_window = NULL), "`dlt_window` must be given"),
    list(list(accrual_rate = NULL), "`accrual_rate` must be given"),
    list(list(dlt_window = 0), "`dlt_window` must be a single number greater than 0, not 0."),
    list(list(accrual_rate = -1), "`accrual_rate` must be a single number greater than 0, not -1."),
    list(list(accrual_dist = "poisson"),
         "`accrual_dist` must be one of \"exponential\", \"uniform\", \"fixed\", not \"poisson\"."),
    list(list(dlt_time_dist = 1),
         "`dlt_time_dist` must be one of \"weibull\", \"uniform\", not 1."),
    list(list(late_dlt_frac = 1),
         "`late_dlt_frac` must be a single number strictly between 0 and 1, not 1."),
    list(list(max_pending_frac = 1.5),
         "`max_pending_frac` must be a single number between 0 and 1, not 1.5."),
    list(list(min_completed = 1.5),
         "`min_completed` must be a single whole number of at least 0, not 1.5."),
    list(list(min_followup_frac = -0.1),
         "`min_followup_frac` must be a single number between 0 and 1, not -0.1."),
    list(list(resp_window = Inf), "`resp_window` must be a single number greater than 0, not Inf."),
    list(list(late_resp_frac = 0),
         "`late_resp_frac` must be a single number strictly between 0 and 1, not 0."),
    list(list(bf_cap = 101), "`bf_cap` must be a single whole number from 0 to 100, not 101."),
    list(list(bf_dose = "middle"),
         "`bf_dose` must be one of \"highest\", \"lowest\", not \"middle\"."),
    list(list(turn_away = NA), "`turn_away` must be TRUE or FALSE, not NA."),
    list(list(reconcile_from = c("highest", "lowest")),
         paste("`reconcile_from` must be one of \"highest\", \"lowest\", not a character",
               "vector of length 2.")),
    list(list(rho = 1.5), "`rho` must be a single number between -1 and 1, not 1.5."),
    list(list(decision_rule = "pending"),
         "`decision_rule` must be one of \"tite\", \"completed\", not \"pending\".")
  )
  base <- list(target = 0.3, n_cohorts = 8, dlt_window = 1, accrual_rate = 2)
  for (cs in cases) {
    args <- base
    args[names(cs[[1]])] <- cs[[1]]
    args <- args[!vapply(args, is.null, TRUE)]
    expect_error(do.call(backfill_design, args), cs[[2]], fixed = TRUE)
  }
})

test_that("simulate_oc and replay_trial validate the scenario, the streams and the design", {
  d <- bf_test_design(start_dose = 3)
  expect_error(simulate_oc(d, p_tox, p_resp[1:4], n_sims = 10),
               "`true_resp` must be of length 5 (one value per dose), not", fixed = TRUE)
  expect_error(simulate_oc(d, p_tox[1:2], p_resp[1:2], n_sims = 10),
               "`start_dose` of the design (3) must be one of the 2 doses of `true_tox`.",
               fixed = TRUE)
  expect_error(simulate_oc(d, p_tox, p_resp, n_sims = -1), "`n_sims` must be")
  expect_error(simulate_oc(d, p_tox, p_resp, seed = 1.5), "`seed` must be")
  expect_error(simulate_oc(d, c(0.1, NA, 0.3, 0.4, 0.5), p_resp),
               "`true_tox[2]` must be a probability in [0, 1], not NA.", fixed = TRUE)
  ok <- runif(5)
  expect_error(replay_trial(d, "a", ok, ok, p_tox, p_resp),
               "`de_u` must be a numeric vector of uniforms in [0, 1), not \"a\".", fixed = TRUE)
  expect_error(replay_trial(d, ok, c(0.2, 1), ok, p_tox, p_resp),
               "`gap_u` must be a numeric vector of uniforms in [0, 1), but element 2 is 1.",
               fixed = TRUE)
  expect_error(replay_trial(d, ok, ok, c(NA, 0.5), p_tox, p_resp),
               "`extra_u` must be a numeric vector of uniforms in [0, 1), but element 1 is NA.",
               fixed = TRUE)
  expect_error(replay_trial(d, c(0.1, -0.2), ok, ok, p_tox, p_resp),
               "but element 2 is -0.2.", fixed = TRUE)
  expect_error(replay_trial(d, matrix(0.5, 2, 2), ok, ok, p_tox, p_resp),
               "`de_u` must be a numeric vector of uniforms in [0, 1), not a double matrix",
               fixed = TRUE)
  expect_error(replay_trial(d, ok, ok, ok, p_tox, p_resp),
               paste0("the scripted stream 'de_u' ran out: the trial needs more than the 5 ",
                      "values of `de_u`."), fixed = TRUE)
  expect_error(replay_trial(boin_design(0.3, 5), ok, ok, ok),
               "`design` is a boin_design, which has no trial replay.", fixed = TRUE)
  # An empty stream is a valid stream (fixed accrual takes no gaps).
  d2 <- backfill_design(target = 0.3, n_cohorts = 8, dlt_window = 1, accrual_rate = 0.5,
                        accrual_dist = "fixed")
  rp <- replay_trial(d2, runif(24), numeric(0), runif(24), p_tox, p_resp)
  expect_identical(rp$used[["gap_u"]], 0L)
})

# ---- next_dose() of a running trial ----

test_that("next_dose gives every decision of simulated trials from what is known at its time", {
  tox <- c(0.3, 0.2, 0.35, 0.5, 0.6)
  resp <- c(0.5, 0.6, 0.6, 0.6, 0.6)
  designs <- list(
    backfill_design(0.3, 8, dlt_window = 1, accrual_rate = 3),
    backfill_design(0.3, 8, dlt_window = 1, accrual_rate = 3, decision_rule = "tite",
                    turn_away = FALSE, min_followup_frac = 0.5, bf_dose = "lowest"),
    backfill_design(0.25, 8, dlt_window = 1, accrual_rate = 4, n_earlystop = 9,
                    extrasafe = TRUE, reconcile_from = "lowest", decision_rule = "tite",
                    bf_cap = 6, max_pending_frac = 0.7)
  )
  seen <- character(0)
  for (k in seq_along(designs)) {
    d <- designs[[k]]
    cfg <- Dosewright:::backfill_native_args(d, 5L)
    cfg$true_tox <- tox
    cfg$true_resp <- resp
    set.seed(k)
    src <- bf_live_source(40 + k)
    for (trial in 1:4) {
      model <- bf_model_trial(cfg, src)
      for (log in model$decisions) {
        known <- bf_known_at(model$patients, log$n_patients, log$t)
        r <- next_dose(d, n_doses = 5, now = log$t, dose = known$dose, entry = known$entry,
                       backfill = known$backfill, dlt_time = known$dlt_time,
                       resp_time = known$resp_time, eliminated = log$eliminated_before)
        info <- sprintf("design %d, trial %d, time %s", k, trial, format(log$t))
        expect_identical(r$eliminated, log$eliminated, info = info)
        if (log$action == "stop") {
          expect_identical(c(r$decision, r$stop_code), c("stop", log$stop_code), info = info)
        } else if (log$action == "wait") {
          expect_identical(r$decision, "wait", info = info)
          expect_identical(r$backfill_dose, log$backfill, info = info)
        } else {
          expect_identical(r$next_dose, log$next_dose, info = info)
        }
        seen <- c(seen, r$decision, if (!is.na(r$backfill_dose)) "backfill")
      }
    }
  }
  for (what in c("escalate", "stay", "de-escalate", "wait", "stop", "backfill")) {
    expect_true(what %in% seen, label = what)
  }
})

# Four doses, target 0.3, cohorts of 3, windows of 1: escalate with 0 DLTs in 3 patients, stay
# with 1, de-escalate with 2, eliminate with 3; with 6 patients escalate with 1, de-escalate with
# 3, eliminate with 4; pooled 9 patients with 3 DLTs are in the stay zone (2 < 3 < 4).
test_that("next_dose applies the design's rules to hand-made trials", {
  d <- backfill_design(0.3, 10, dlt_window = 1, accrual_rate = 2)
  df <- c(rep(FALSE, 6))
  two <- list(dose = c(1, 1, 1, 2, 2, 2), entry = c(0, 0.4, 0.9, 1.9, 2.2, 2.5))
  call <- function(design = d, now = 3.6, dose = two$dose, entry = two$entry,
                   backfill = rep(FALSE, length(dose)), dlt_time = rep(NA, length(dose)),
                   resp_time = c(0.8, rep(NA, length(dose) - 1)), ...) {
    next_dose(design, n_doses = 4, now = now, dose = dose, entry = entry, backfill = backfill,
              dlt_time = dlt_time, resp_time = resp_time, ...)
  }
  dlt2 <- function(k) c(NA, NA, NA, c(2.5, 2.8, 3.1)[seq_len(k)], rep(NA, 3 - k))
  cases <- list(
    # The cohort at dose 2 is still in its window: wait; dose 1 has a response and takes the
    # arrival (the highest open dose).
    list(call(now = 2.6), "wait", NA, 1L),
    list(call(now = 2.6, resp_time = rep(NA, 6)), "wait", NA, NA),
    list(call(dlt_time = dlt2(0)), "escalate", 3L, 2L),
    list(call(dlt_time = dlt2(1)), "stay", 2L, 1L),
    list(call(dlt_time = dlt2(2)), "de-escalate", 1L, NA),
    list(call(dlt_time = dlt2(3)), "de-escalate", 1L, NA)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    expect_identical(cs[[1]]$decision, cs[[2]], label = paste("case", i))
    expect_identical(cs[[1]]$next_dose, as.integer(cs[[3]]), label = paste("case", i))
    expect_identical(cs[[1]]$backfill_dose, as.integer(cs[[4]]), label = paste("case", i))
    expect_false(cs[[1]]$sample_size_reached)
  }
  expect_identical(cases[[6]][[1]]$eliminated, c(FALSE, TRUE, TRUE, TRUE))
  expect_match(cases[[2]][[1]]$arrival, "turned away")
  expect_match(call(design = backfill_design(0.3, 10, dlt_window = 1, accrual_rate = 2,
                                             turn_away = FALSE), now = 2.6,
                    resp_time = rep(NA, 6))$arrival, "is not enrolled")
  # Three backfill patients at dose 1, each with a DLT: dose 1 alone (3 of 6) is in the
  # de-escalation zone, so the escalation from dose 2 is reconciled with doses 1 to 2 pooled
  # (3 of 9): stay.
  bf <- call(dose = c(two$dose, 1, 1, 1), entry = c(two$entry, 2.0, 2.3, 2.6),
             backfill = c(df, TRUE, TRUE, TRUE), dlt_time = c(rep(NA, 6), 2.5, 2.8, 3.0))
  expect_identical(c(bf$decision, bf$rule_decision), c("stay", "escalate"))
  expect_identical(c(bf$next_dose, bf$reconciled_from), c(2L, 1L))
  expect_identical(bf$estimates$n_backfill, c(3L, 0L, 0L, 0L))
  expect_identical(bf$estimates$n_dlt, c(3L, 0L, 0L, 0L))
  # Early stopping: 6 patients at the highest of two doses with an escalation.
  es <- backfill_design(0.3, 10, dlt_window = 1, accrual_rate = 2, n_earlystop = 6)
  r <- next_dose(es, n_doses = 2, now = 6, dose = c(1, 1, 1, 2, 2, 2, 2, 2, 2),
                 entry = c(0, 0.4, 0.9, 1.9, 2.2, 2.5, 3.6, 3.9, 4.2),
                 backfill = rep(FALSE, 9), dlt_time = c(rep(NA, 6), 4, NA, NA),
                 resp_time = rep(NA, 9))
  expect_identical(c(r$decision, r$stop_code), c("stop", 2L))
  # The time-to-event rule escalates with half of the patients pending and no DLT.
  tite <- backfill_design(0.3, 10, dlt_window = 1, accrual_rate = 2, decision_rule = "tite")
  r <- call(design = tite, now = 4.0, dose = c(two$dose, 2, 2, 2),
            entry = c(two$entry, 3.6, 3.7, 3.8))
  expect_identical(r$decision, "escalate")
  expect_identical(r$estimates$n_pending, c(0L, 3L, 0L, 0L))
  expect_equal(r$estimates$followup[2], (0.4 + 0.3 + 0.2) / 1)
  # At the design's sample size of dose-finding patients the rule still answers, and says so;
  # backfill patients do not count.
  small <- backfill_design(0.3, 2, dlt_window = 1, accrual_rate = 2)
  at <- call(design = small, dlt_time = dlt2(1))
  expect_true(at$sample_size_reached)
  expect_identical(at[c("decision", "next_dose")], cases[[4]][[1]][c("decision", "next_dose")])
  expect_false(call(dose = c(two$dose, 1, 1, 1, 1), entry = c(two$entry, 2, 2.1, 2.2, 2.3),
                    backfill = c(df, rep(TRUE, 4)))$sample_size_reached)
  out <- capture.output(print(at))
  expect_identical(out[1], paste("BOIN with backfill decision at time 3.6, after the cohort at",
                                 "dose 2: STAY (next cohort at dose 2)"))
  expect_match(out[2], "Reason: 1 DLT(s) in 3 patients with complete data at dose 2 (escalate if <= 0, de-escalate if >= 2): stay", fixed = TRUE)
  expect_true(any(grepl("sample size of 6 dose-finding patients is reached", out)))
  # Eliminations: taken from the data by default, or as given by the previous decision.
  three <- call(dlt_time = dlt2(3))
  given <- call(dlt_time = dlt2(3), eliminated = c(FALSE, FALSE, FALSE, TRUE))
  expect_identical(given$eliminated, three$eliminated)
  blocked <- call(dlt_time = dlt2(0), eliminated = c(FALSE, FALSE, TRUE, TRUE))
  expect_identical(c(blocked$decision, blocked$next_dose), c("stay", "2"))
  expect_match(blocked$reason, "dose 3 is eliminated")
})

test_that("next_dose of a backfill design refuses data that make no sense", {
  d <- backfill_design(0.3, 10, dlt_window = 1, accrual_rate = 2)
  ok <- list(n_doses = 4, now = 3.6, dose = c(1, 1, 1, 2, 2, 2),
             entry = c(0, 0.4, 0.9, 1.9, 2.2, 2.5), backfill = rep(FALSE, 6),
             dlt_time = rep(NA, 6), resp_time = rep(NA, 6))
  errs <- list(
    list(list(n_doses = 0), "`n_doses` must be a single whole number from 1 to 1000, not 0."),
    list(list(now = NA), "`now` must be a single number that is finite, not NA."),
    list(list(dose = c(1, 1, 1, 2, 2, 5)),
         "`dose[6]` must be a dose level from 1 to 4 (`n_doses`), not 5."),
    list(list(entry = c(0, 0.4, 0.9, 1.9, 2.2, 3.7)),
         "`entry[6]` (3.7) is after `now` (3.6): the patient is not enrolled yet."),
    list(list(entry = 1:3), "`entry` must be a vector of 6 finite enrolment times"),
    list(list(backfill = c(NA, rep(FALSE, 5))),
         "`backfill` must be a logical vector of 6 values (TRUE for a backfill patient), one per patient"),
    list(list(dlt_time = c(NA, NA, NA, 1.5, NA, NA)),
         "`dlt_time[4]` (1.5) is before the patient's `entry` (1.9)."),
    list(list(dlt_time = c(1.1, NA, NA, NA, NA, NA)),
         "`dlt_time[1]` (1.1) is more than `dlt_window` (1) after the patient's `entry` (0)"),
    list(list(resp_time = c(NA, NA, NA, NA, NA, 3.7)),
         "`resp_time[6]` (3.7) is after `now` (3.6)"),
    list(list(eliminated = c(FALSE, TRUE)),
         "`eliminated` must be NULL or a logical vector of length 4 (one per dose)"),
    list(list(eliminated = c(FALSE, TRUE, FALSE, TRUE)),
         "`eliminated` must mark every dose above an eliminated one (the design eliminates a dose with the doses above it); dose 2 is eliminated but dose 3 is not."),
    list(list(backfill = rep(TRUE, 6)),
         "`backfill` must leave at least one dose-finding patient"),
    list(list(backfill = c(rep(FALSE, 5), TRUE)),
         "The last dose-finding cohort is incomplete (2 of 3 patients): the design decides after whole cohorts, so its remaining 1 patient(s) are treated at dose 2 first."),
    list(list(dose = c(1, 1, 1, 2, 2, 3)),
         "The last dose-finding cohort (the last 3 patients with `backfill` FALSE) must have been treated at one dose, not at doses 2, 3."),
    list(list(extra = 1), "Unknown argument `extra`")
  )
  for (e in errs) {
    args <- ok
    args[names(e[[1]])] <- e[[1]]
    expect_error(do.call(next_dose, c(list(d), args)), e[[2]], fixed = TRUE, class = "dw_error")
  }
})
