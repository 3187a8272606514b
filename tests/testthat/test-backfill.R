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

test_that("the simulation follows the reference model trial by trial, and the replay of each trial's streams reproduces it", {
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
