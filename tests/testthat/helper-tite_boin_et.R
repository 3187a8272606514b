# Reference model of TITE-BOIN-ET trials in plain R. The timing of a trial (arrival gaps, event
# times, one runif(1) wherever the engine draws a uniform) is transcribed here from the design's
# rules; each decision calls the package's own R rules (the waiting rule, the time-to-event
# estimates and the decision step that next_dose() uses), so that matching the engine bit for bit
# also proves what users call.

# Situations the model met, so that tests can check that their configurations reach them.
tbe_ref_hits <- new.env()
tbe_ref_hit <- function(what) assign(what, TRUE, envir = tbe_ref_hits)
tbe_ref_reset_hits <- function() rm(list = ls(tbe_ref_hits), envir = tbe_ref_hits)

# Time to the next enrolment: fixed, exponential or uniform gaps.
tbe_ref_gap <- function(cfg) {
  if (cfg$accrual_type == 2) return(1 / cfg$accrual_rate)
  u <- runif(1)
  if (cfg$accrual_type == 1) -log(u) / cfg$accrual_rate else 2 * u / cfg$accrual_rate
}

# Time from enrolment to an event of probability p drawn from the uniform u.
tbe_ref_event_time <- function(p, u, window, time_model, shape, scale) {
  if (p <= 0) {
    tbe_ref_hit("never")
    return(Inf)
  }
  if (time_model == 1) return(window / p * u)
  scale * (-log(1 - u))^(1 / shape)
}

# One patient at dose d arriving at a: u_T, then u_E (correlated through the normal copula).
tbe_ref_patient <- function(cfg, d, a) {
  u_t <- runif(1)
  u_e <- runif(1)
  if (cfg$rho != 0) u_e <- pnorm(cfg$rho * qnorm(u_t) + sqrt(1 - cfg$rho^2) * qnorm(u_e))
  tt <- tbe_ref_event_time(cfg$true_tox[d], u_t, cfg$tox_window, cfg$time_model,
                           cfg$tox_shape[d], cfg$tox_scale[d])
  te <- tbe_ref_event_time(cfg$true_eff[d], u_e, cfg$eff_window, cfg$time_model,
                           cfg$eff_shape[d], cfg$eff_scale[d])
  list(dose = d, arrival = a, tox = tt <= cfg$tox_window, eff = te <= cfg$eff_window,
       tox_time = tt, tox_known_at = a + min(cfg$tox_window, tt),
       eff_known_at = a + min(cfg$eff_window, te))
}

# A running trial as its records stand at time `now`, put to the exported next_dose(): entry
# times, and the calendar time of each toxicity and response seen by then (NA otherwise); the
# current dose is left to next_dose()'s default.
tbe_public_next_dose <- function(cfg, N, now, pts) {
  seen <- function(event, known_at) ifelse(event & known_at <= now, known_at, NA_real_)
  next_dose(cfg$design, n_doses = N, now = now, dose = pts$dose, entry = pts$arrival,
            tox_time = seen(pts$tox, pts$tox_known_at),
            eff_time = seen(pts$eff, pts$eff_known_at))
}

# One trial. cfg holds the routine's arguments; with cfg$design set, each decision goes through
# the design's next-dose rule (tite_boin_et_decide), otherwise through the decision step with
# acceptability read from cfg's tables; with cfg$public also set, through the exported
# next_dose() itself, asked again at each time an outcome at the current dose becomes known for
# as long as it answers "wait". Returns the counts known at the last decision, the cohorts, the
# stop code, the duration and the total time spent waiting.
tbe_ref_trial <- function(cfg) {
  N <- length(cfg$true_tox)
  K <- length(cfg$cohort_sizes)
  tt <- cfg$table_n_max + 1
  pts <- list(dose = integer(0), arrival = numeric(0), tox = logical(0), eff = logical(0),
              tox_known_at = numeric(0), eff_known_at = numeric(0))
  n <- x_t <- x_e <- integer(N)
  now <- 0
  c <- cfg$start_dose
  cohorts <- 0L
  stop_code <- 3L
  waited <- 0
  for (m in seq_len(K)) {
    cohorts <- m
    size <- cfg$cohort_sizes[m]
    arr <- numeric(size)
    arr[1] <- now
    for (k in seq_len(size - 1)) arr[k + 1] <- arr[k] + tbe_ref_gap(cfg)
    due <- if (m == K) arr[size] + max(cfg$tox_window, cfg$eff_window) else
      arr[size] + tbe_ref_gap(cfg)
    for (k in seq_len(size)) {
      p <- tbe_ref_patient(cfg, c, arr[k])
      for (nm in names(pts)) pts[[nm]] <- c(pts[[nm]], p[[nm]])
    }
    n[c] <- n[c] + size
    if (isTRUE(cfg$public)) {
      now <- due
      repeat {
        dec <- tbe_public_next_dose(cfg, N, now, pts)
        if (dec$decision != "wait") break
        tbe_ref_hit("public_wait")
        at <- pts$dose == c
        pending <- c(pts$tox_known_at[at], pts$eff_known_at[at])
        nxt <- min(pending[pending > now])
        # The time next_dose() names is the latest by which the next outcome is known.
        if (!isTRUE(dec$wait_until >= nxt)) stop("wait_until before the next known outcome")
        now <- nxt
      }
    } else {
      now <- Dosewright:::et_wait_for_followed(pts$dose, pts$tox_known_at, pts$eff_known_at, c,
                                               cfg$min_followed_frac, due)
    }
    waited <- waited + (now - due)
    if (now > due) tbe_ref_hit("waited")
    if (any(pts$tox_known_at > now | pts$eff_known_at > now)) tbe_ref_hit("pending")
    if (isTRUE(cfg$public)) {
      if (dec$current != c) stop("next_dose() took another dose as the current one")
      x_t <- dec$doses$n_tox
      x_e <- dec$doses$n_resp
      nxt <- dec$next_dose
      stp <- dec$stop_code
      if (length(dec$ties)) tbe_ref_hit(paste0("tie", length(dec$ties)))
    } else if (!is.null(cfg$design)) {
      dec <- Dosewright:::tite_boin_et_decide(cfg$design, N, now, c, pts$dose, pts$arrival,
                                              pts$tox_known_at, pts$tox, pts$eff_known_at,
                                              pts$eff, draw = function() runif(1))
      x_t <- dec$doses$n_tox
      x_e <- dec$doses$n_resp
      nxt <- dec$next_dose
      stp <- dec$stop_code
      if (length(dec$ties)) tbe_ref_hit(paste0("tie", length(dec$ties)))
    } else {
      est <- Dosewright:::et_tte_state(pts$dose, pts$arrival, pts$tox_known_at, pts$tox,
                                       pts$eff_known_at, pts$eff, now, N, cfg$tox_window,
                                       cfg$eff_window)
      x_t <- est$x_tox
      x_e <- est$x_eff
      tox_ok <- cfg$tox_ok_table[est$n * tt + est$x_tox + 1] == 1
      eff_ok <- cfg$eff_ok_table[est$n * tt + est$x_eff + 1] == 1
      st <- Dosewright:::tite_boin_et_step(est, c, tox_ok, eff_ok, cfg$lambda_e, cfg$lambda_d,
                                           cfg$eta_e, cfg$n_stop, cfg$relaxed_elimination,
                                           draw = function() runif(1))
      nxt <- st$next_dose
      stp <- st$stop
      if (length(st$ties)) tbe_ref_hit(paste0("tie", length(st$ties)))
      tbe_ref_hit(paste0("code", st$code))
    }
    if (!is.na(stp)) {
      tbe_ref_hit(paste0("stop", stp))
      stop_code <- as.integer(stp)
      break
    }
    c <- nxt
  }
  list(n = n, x_t = as.integer(x_t), x_e = as.integer(x_e), cohorts = cohorts,
       stop_code = stop_code, duration = now, waited = waited)
}

tbe_ref_simulate <- function(cfg, n_sims) {
  N <- length(cfg$true_tox)
  out <- list(n_pts = matrix(0L, n_sims, N), n_tox = matrix(0L, n_sims, N),
              n_resp = matrix(0L, n_sims, N), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims), duration = numeric(n_sims),
              waited = numeric(n_sims))
  for (i in seq_len(n_sims)) {
    r <- tbe_ref_trial(cfg)
    out$n_pts[i, ] <- r$n
    out$n_tox[i, ] <- r$x_t
    out$n_resp[i, ] <- r$x_e
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop_code
    out$duration[i] <- r$duration
    out$waited[i] <- r$waited
  }
  out
}

tbe_native_simulate <- function(cfg, n_sims) {
  Dosewright:::tite_boin_et_simulate_cpp(
    n_sims, cfg$true_tox, cfg$true_eff, cfg$rho, cfg$cohort_sizes, cfg$start_dose, cfg$n_stop,
    cfg$tox_ok_table, cfg$eff_ok_table, cfg$table_n_max, cfg$relaxed_elimination, cfg$lambda_e,
    cfg$lambda_d, cfg$eta_e, cfg$tox_window, cfg$eff_window, cfg$accrual_rate,
    cfg$accrual_type, cfg$time_model, cfg$tox_shape, cfg$tox_scale, cfg$eff_shape,
    cfg$eff_scale, cfg$min_followed_frac)
}

# The routine's arguments for a design under a scenario, as simulate_oc() passes them; the
# design itself rides along so that the model decides through next_dose()'s rule.
tbe_design_cfg <- function(design, true_tox, true_eff, rho = 0) {
  s <- design$timing
  w <- Dosewright:::et_timing_args(s, true_tox, true_eff)
  tab <- design$tables
  list(true_tox = true_tox, true_eff = true_eff, rho = rho,
       cohort_sizes = rep(as.integer(design$cohort_size), design$n_cohorts),
       start_dose = design$start_dose, n_stop = design$n_stop, tox_ok_table = tab$tox_ok,
       eff_ok_table = tab$eff_ok, table_n_max = tab$table_n_max,
       relaxed_elimination = as.integer(design$relaxed_elimination),
       lambda_e = design$lambda_1, lambda_d = design$lambda_2, eta_e = design$eta_1,
       tox_window = s$tox_window, eff_window = s$eff_window, accrual_rate = s$accrual_rate,
       accrual_type = s$accrual_type, time_model = s$time_model, tox_shape = w$tox_shape,
       tox_scale = w$tox_scale, eff_shape = w$eff_shape, eff_scale = w$eff_scale,
       min_followed_frac = s$min_followed_frac, design = design)
}

# Native and reference under one seed: identical counts and codes, the same durations (to the
# last bit without correlation; the copula's normal distribution function of R and of the
# engine may differ in the last bits), and the same number of uniforms drawn.
expect_tbe_matches_reference <- function(cfg, n_sims, seed) {
  set.seed(seed)
  native <- tbe_native_simulate(cfg, n_sims)
  after <- .Random.seed
  set.seed(seed)
  ref <- tbe_ref_simulate(cfg, n_sims)
  expect_identical(native$n_pts, ref$n_pts)
  expect_identical(native$n_tox, ref$n_tox)
  expect_identical(native$n_resp, ref$n_resp)
  expect_identical(native$cohorts_used, ref$cohorts_used)
  expect_identical(native$stop_code, ref$stop_code)
  if (cfg$rho == 0) {
    expect_identical(native$duration, ref$duration)
  } else {
    expect_equal(native$duration, ref$duration, tolerance = 1e-12)
  }
  expect_identical(after, .Random.seed)
  invisible(list(native = native, ref = ref))
}
