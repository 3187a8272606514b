# Reference model of TITE-gBOIN-ET trials in plain R. The timing of a trial (arrival gaps, event
# times, grades, one runif(1) wherever the engine draws a uniform) is transcribed here from the
# design's rules; each decision goes through the package's own R rules (the waiting rule, and the
# decision at a calendar time that next_dose() uses), so that matching the engine bit for bit
# also proves what users call.

# Situations the model met, so that tests can check that their configurations reach them.
tge_ref_hits <- new.env()
tge_ref_hit <- function(what) assign(what, TRUE, envir = tge_ref_hits)
tge_ref_reset_hits <- function() rm(list = ls(tge_ref_hits), envir = tge_ref_hits)

# Time to the next enrolment: fixed 1 / rate (no draw), exponential -log(u) / rate, or uniform
# 2u / rate for any other accrual type.
tge_ref_gap <- function(cfg) {
  if (cfg$accrual_type == 2) return(1 / cfg$accrual_rate)
  u <- runif(1)
  if (cfg$accrual_type == 1) -log(u) / cfg$accrual_rate else 2 * u / cfg$accrual_rate
}

# Time from enrolment to an event whose probability within the window is p, from its uniform u:
# never when p <= 0; uniform over the window (window / p * u) with time model 1; otherwise the
# Weibull time scale * (-log(1 - u))^(1 / shape).
tge_ref_event_time <- function(p, u, window, time_model, shape, scale) {
  if (p <= 0) return(Inf)
  if (time_model == 1) return(window / p * u)
  scale * (-log(1 - u))^(1 / shape)
}

# Category of an event from its grade uniform ug and the dose's exceedance probabilities s
# (s[k + 1] = P(category >= k)): the largest k from G - 1 down to 2 with ug * s[2] < s[k + 1],
# else 1.
tge_ref_grade <- function(ug, s) {
  G <- length(s)
  if (G >= 3) for (k in (G - 1):2) if (ug * s[2] < s[k + 1]) return(k)
  1L
}

# One patient at dose d arriving at a: u1 (toxicity), u2 (efficacy), u3 and u4 (grades, only
# with three or more categories); u2 through the normal copula when rho is not 0; the event
# times from each outcome's probability of any event; a grade for an event inside its window.
tge_ref_patient <- function(cfg, d, a) {
  st <- cfg$tox_prob[, d]
  se <- cfg$eff_prob[, d]
  u1 <- runif(1)
  u2 <- runif(1)
  u3 <- if (length(st) >= 3) runif(1) else 0
  u4 <- if (length(se) >= 3) runif(1) else 0
  if (cfg$rho != 0) u2 <- pnorm(cfg$rho * qnorm(u1) + sqrt(1 - cfg$rho^2) * qnorm(u2))
  tt <- tge_ref_event_time(st[2], u1, cfg$tox_window, cfg$time_model, cfg$tox_shape[d],
                           cfg$tox_scale[d])
  te <- tge_ref_event_time(se[2], u2, cfg$eff_window, cfg$time_model, cfg$eff_shape[d],
                           cfg$eff_scale[d])
  if (is.infinite(tt)) tge_ref_hit("never")
  list(dose = d, arrival = a,
       tox_cat = if (tt <= cfg$tox_window) tge_ref_grade(u3, st) else 0L,
       tox_known_at = a + min(cfg$tox_window, tt),
       eff_cat = if (te <= cfg$eff_window) tge_ref_grade(u4, se) else 0L,
       eff_known_at = a + min(cfg$eff_window, te))
}

# One trial; cfg holds the routine's arguments by name (the probabilities as exceedance matrices,
# categories by doses), which are also the rules the decision reads. Returns what is known at
# the last decision, the cohorts, the stop code and the duration.
tge_ref_trial <- function(cfg) {
  N <- ncol(cfg$tox_prob)
  K <- length(cfg$cohort_sizes)
  pts <- list(dose = integer(0), arrival = numeric(0), tox_cat = integer(0),
              tox_known_at = numeric(0), eff_cat = integer(0), eff_known_at = numeric(0))
  st <- list(n = integer(N), tox_cat = matrix(0L, N, nrow(cfg$tox_prob)),
             eff_cat = matrix(0L, N, nrow(cfg$eff_prob)), x_tox = numeric(N), x_eff = numeric(N))
  now <- 0
  c <- cfg$start_dose
  cohorts <- 0L
  stop_code <- 3L
  for (m in seq_len(K)) {
    cohorts <- m
    size <- cfg$cohort_sizes[m]
    arr <- numeric(size)
    arr[1] <- now
    for (k in seq_len(size - 1)) arr[k + 1] <- arr[k] + tge_ref_gap(cfg)
    due <- if (m == K) arr[size] + max(cfg$tox_window, cfg$eff_window) else
      arr[size] + tge_ref_gap(cfg)
    for (k in seq_len(size)) {
      p <- tge_ref_patient(cfg, c, arr[k])
      for (nm in names(pts)) pts[[nm]] <- c(pts[[nm]], p[[nm]])
    }
    now <- Dosewright:::et_wait_for_followed(pts$dose, pts$tox_known_at, pts$eff_known_at, c,
                                             cfg$min_followed_frac, due)
    if (now > due) tge_ref_hit("waited")
    pending <- pts$tox_known_at > now | pts$eff_known_at > now
    if (any(pending)) tge_ref_hit("pending")
    if (any(pts$tox_known_at > now & pts$tox_cat > 0L)) tge_ref_hit("pending_event")
    dec <- Dosewright:::tite_gboin_et_decide(cfg, N, now, c, pts$dose, pts$arrival, pts$tox_cat,
                                             pts$tox_known_at, pts$eff_cat, pts$eff_known_at,
                                             draw = function() runif(1))
    if (dec$wait) stop("the decision waits at the time the waiting rule ends")
    st <- dec$state
    tge_ref_hit(paste0("code", dec$code))
    if (length(dec$ties)) tge_ref_hit(paste0("tie", length(dec$ties)))
    if (!all(dec$admissible)) tge_ref_hit("inadmissible")
    if (!is.na(dec$stop_code)) {
      tge_ref_hit(paste0("stop", dec$stop_code))
      stop_code <- as.integer(dec$stop_code)
      break
    }
    c <- dec$next_dose
  }
  # A trial that enrolled every cohort decided once every grade was known.
  if (stop_code == 3L && K > 0 && any(pending)) stop("grades pending at the end of the trial")
  list(state = st, cohorts = cohorts, stop_code = stop_code, duration = now)
}

tge_ref_simulate <- function(cfg, n_sims) {
  N <- ncol(cfg$tox_prob)
  GT <- nrow(cfg$tox_prob)
  GE <- nrow(cfg$eff_prob)
  out <- list(n_pts = matrix(0L, n_sims, N), tox_sum = matrix(0, n_sims, N),
              resp_sum = matrix(0, n_sims, N), n_tox_cat = array(0L, c(n_sims, N, GT)),
              n_resp_cat = array(0L, c(n_sims, N, GE)), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims), duration = numeric(n_sims))
  for (i in seq_len(n_sims)) {
    r <- tge_ref_trial(cfg)
    out$n_pts[i, ] <- r$state$n
    out$tox_sum[i, ] <- r$state$x_tox
    out$resp_sum[i, ] <- r$state$x_eff
    out$n_tox_cat[i, , ] <- r$state$tox_cat
    out$n_resp_cat[i, , ] <- r$state$eff_cat
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop_code
    out$duration[i] <- r$duration
  }
  out
}

tge_native_simulate <- function(cfg, n_sims) {
  Dosewright:::tite_gboin_et_simulate_cpp(
    n_sims, cfg$tox_prob, cfg$eff_prob, cfg$tox_scores, cfg$eff_scores, cfg$rho,
    cfg$cohort_sizes, cfg$start_dose, cfg$n_stop, cfg$lambda_e, cfg$lambda_d, cfg$eta_e,
    cfg$tox_elim_rate, cfg$eff_lower_limit, cfg$cutoff_eli, cfg$cutoff_futility,
    cfg$relaxed_elimination, cfg$tox_window, cfg$eff_window, cfg$accrual_rate,
    cfg$accrual_type, cfg$time_model, cfg$tox_shape, cfg$tox_scale, cfg$eff_shape,
    cfg$eff_scale, cfg$min_followed_frac)
}

# The routine's arguments for a design under a scenario (category probabilities by dose), as
# simulate_oc() passes them.
tge_design_cfg <- function(design, tox_prob, eff_prob, rho = 0) {
  s <- design$timing
  ex_t <- Dosewright:::gboin_et_exceedance(tox_prob)
  ex_e <- Dosewright:::gboin_et_exceedance(eff_prob)
  w <- Dosewright:::et_timing_args(s, ex_t[2, ], ex_e[2, ])
  c(Dosewright:::gboin_et_native_args(design),
    list(tox_prob = ex_t, eff_prob = ex_e, rho = rho, tox_window = s$tox_window,
         eff_window = s$eff_window, accrual_rate = s$accrual_rate,
         accrual_type = s$accrual_type, time_model = s$time_model, tox_shape = w$tox_shape,
         tox_scale = w$tox_scale, eff_shape = w$eff_shape, eff_scale = w$eff_scale,
         min_followed_frac = s$min_followed_frac))
}

# Native and reference under one seed: identical results (durations to the last bit without
# correlation; R's normal distribution function and the engine's may differ in the last bits of
# the correlated efficacy uniform), and the same number of uniforms drawn.
expect_tge_matches_reference <- function(cfg, n_sims, seed) {
  set.seed(seed)
  native <- tge_native_simulate(cfg, n_sims)
  after <- .Random.seed
  set.seed(seed)
  ref <- tge_ref_simulate(cfg, n_sims)
  expect_identical(native[names(native) != "duration"], ref[names(ref) != "duration"])
  if (cfg$rho == 0) {
    expect_identical(native$duration, ref$duration)
  } else {
    expect_equal(native$duration, ref$duration, tolerance = 1e-12)
  }
  expect_identical(after, .Random.seed)
  invisible(list(native = native, ref = ref))
}

