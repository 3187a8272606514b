# Reference model of TITE-BOIN12 in plain R: one trial in continuous time (arrival gaps, outcome
# times, suspension of accrual, runif(1) wherever the engine draws a uniform) and the interim
# quantities of a dose at a given time (follow-up, time-to-event rates, quasi-events with pending
# outcomes imputed, desirabilities, posterior admissible set), transcribed from the design's
# rules. The move after the interim quantities is the package's own BOIN12 rule
# (boin12_decide), which next_dose() calls too; with cfg$design set, each decision goes through
# next_dose()'s whole path instead (the native interim routine, then that rule).

# Situations the model met, so that tests can check that their configurations reach them.
tb12_ref_hits <- new.env()
tb12_ref_hit <- function(what) assign(what, TRUE, envir = tb12_ref_hits)
tb12_ref_reset_hits <- function() rm(list = ls(tb12_ref_hits), envir = tb12_ref_hits)

# Sum of a vector added left to right in double precision (R's sum() keeps a longer
# accumulator).
tb12_ref_sum <- function(x) {
  s <- 0
  for (v in x) s <- s + v
  s
}

# Time to the next enrolment: fixed, exponential or uniform gaps.
tb12_ref_gap <- function(cfg) {
  if (cfg$accrual_type == 2) return(1 / cfg$accrual_rate)
  u <- runif(1)
  if (cfg$accrual_type == 1) -log(u) / cfg$accrual_rate else 2 * u / cfg$accrual_rate
}

# One patient at dose d arriving at a: u_T, then u_E; BOIN12's paired outcome; the time each
# outcome becomes known.
tb12_ref_patient <- function(cfg, d, a) {
  u_t <- runif(1)
  u_e <- runif(1)
  tox <- u_t < cfg$true_tox[d]
  p_e <- cfg$true_eff[d]
  if (cfg$outcome_model == 1) {
    q <- if (tox) cfg$true_eff_tox[d] else cfg$true_eff_no_tox[d]
    eff <- u_e < q
    v <- if (eff) u_e / q * p_e else 0
  } else {
    if (cfg$rho != 0) u_e <- pnorm(cfg$rho * qnorm(u_t) + sqrt(1 - cfg$rho^2) * qnorm(u_e))
    eff <- u_e < p_e
    v <- u_e
  }
  weibull <- cfg$time_model != 1
  t_t <- cfg$tox_window
  if (tox) {
    t <- if (weibull) cfg$tox_scale[d] * (-log(1 - u_t))^(1 / cfg$tox_shape[d]) else
      u_t * cfg$tox_window / cfg$true_tox[d]
    if (t > cfg$tox_window) tb12_ref_hit("capped")
    t_t <- min(cfg$tox_window, t)
  }
  t_e <- cfg$eff_window
  if (eff) {
    if (p_e > 0) {
      t <- if (weibull) cfg$eff_scale[d] * (-log(1 - v))^(1 / cfg$eff_shape[d]) else
        v * cfg$eff_window / p_e
      t_e <- min(cfg$eff_window, t)
    } else {
      tb12_ref_hit("response without marginal")
    }
  }
  list(dose = d, entry = a, tox_time = a + t_t, eff_time = a + t_e, tox = tox, eff = eff)
}

# Imputed event indicator of a pending outcome followed for the fraction w of its window.
tb12_ref_impute <- function(p, w, method) {
  if (method == 1) return(p)
  den <- 1 - w * p
  if (den <= 0) {
    tb12_ref_hit("impute: no room")
    return(p)
  }
  (1 - w) * p / den
}

# The interim quantities of every dose at time now from patient records (dose, entry, tox_time,
# eff_time, tox, eff), patients entering after now being ignored. `a` holds u00, u11, prior_a,
# prior_b, utility_bench, phi_t, phi_e, cutoff_t, cutoff_e and impute_method.
tb12_ref_interim <- function(pts, now, N, tox_window, eff_window, a) {
  keep <- pts$entry <= now
  pts <- lapply(pts, `[`, keep)
  out <- list(n = integer(N), pi_tox = numeric(N), pi_resp = numeric(N),
              quasi_events = numeric(N), desirability = numeric(N), admissible = logical(N))
  cc <- a$u00 + a$u11 - 100
  if (abs(cc) < 1e-9) cc <- 0
  carry <- FALSE
  for (d in seq_len(N)) {
    at <- which(pts$dose == d)
    kt <- now >= pts$tox_time[at]
    ke <- now >= pts$eff_time[at]
    t_ev <- sum(kt & pts$tox[at])
    t_none <- sum(kt & !pts$tox[at])
    t_pend <- tb12_ref_sum((now - pts$entry[at][!kt]) / tox_window)
    e_ev <- sum(ke & pts$eff[at])
    e_none <- sum(ke & !pts$eff[at])
    e_pend <- tb12_ref_sum((now - pts$entry[at][!ke]) / eff_window)
    dt <- t_none + t_ev + t_pend
    de <- e_none + e_ev + e_pend
    p_t <- if (dt > 0) t_ev / dt else 0
    p_e <- if (de > 0) e_ev / de else 0
    if (any(!kt | !ke)) tb12_ref_hit("pending")
    # Quasi-events: observed-like patients and the expected scores of the others.
    n1 <- x_t <- x_e <- x_te <- 0L
    S <- 0
    for (k in seq_along(at)) {
      i <- at[k]
      o <- if (kt[k]) as.numeric(pts$tox[i]) else
        tb12_ref_impute(p_t, (now - pts$entry[i]) / tox_window, a$impute_method)
      e <- if (ke[k]) as.numeric(pts$eff[i]) else
        tb12_ref_impute(p_e, (now - pts$entry[i]) / eff_window, a$impute_method)
      if (o %in% c(0, 1) && e %in% c(0, 1)) {
        if (!(kt[k] && ke[k])) tb12_ref_hit("imputed certain")
        n1 <- n1 + 1L
        x_t <- x_t + o
        x_e <- x_e + e
        x_te <- x_te + o * e
      } else {
        tb12_ref_hit("imputed")
        S <- S + ((1 - e) * ((1 - o) * a$u00) + ((1 - o) * 100) * e + (o * a$u11) * e)
      }
    }
    x <- ((cc * x_te + ((n1 - x_t - x_e) * a$u00 + 100 * x_e)) + S) / 100
    n <- length(at)
    # Posterior rules: a dose too toxic removes every higher one, a futile dose only itself.
    pT <- pbeta(a$phi_t, 1 + t_ev, (t_none + 1) + t_pend, lower.tail = FALSE)
    pE <- pbeta(a$phi_e, 1 + e_ev, (e_none + 1) + e_pend)
    fails <- pT >= a$cutoff_t
    adm <- !fails && !carry && pE < a$cutoff_e
    if (fails && !carry) tb12_ref_hit("too toxic")
    if (!fails && !carry && !(pE < a$cutoff_e)) tb12_ref_hit("futile")
    carry <- carry || fails
    out$n[d] <- n
    out$pi_tox[d] <- p_t
    out$pi_resp[d] <- p_e
    out$quasi_events[d] <- x
    out$desirability[d] <- suppressWarnings(pbeta(a$utility_bench, a$prior_a + x,
                                                  (n + a$prior_b) - x, lower.tail = FALSE))
    out$admissible[d] <- adm
  }
  out
}

# The waiting rule at dose j from time t: while the share of its patients with both outcomes
# known is below frac, move to the next time one of their outcomes becomes known.
tb12_ref_wait <- function(pts, j, frac, t) {
  at <- pts$dose == j
  kt <- pts$tox_time[at]
  ke <- pts$eff_time[at]
  repeat {
    if (sum(t >= kt & t >= ke) / length(kt) >= frac) return(t)
    tb12_ref_hit("waited")
    t <- min(c(kt[kt > t], ke[ke > t]))
  }
}

# One trial. cfg holds the simulation routine's arguments (and, optionally, the design).
tb12_ref_trial <- function(cfg) {
  N <- length(cfg$true_tox)
  K <- length(cfg$cohort_sizes)
  pts <- list(dose = integer(0), entry = numeric(0), tox_time = numeric(0),
              eff_time = numeric(0), tox = logical(0), eff = logical(0))
  n <- integer(N)
  now <- 0
  c <- cfg$start_dose
  cohorts <- 0L
  stop_code <- 2L
  for (k in seq_len(K)) {
    cohorts <- k
    m <- cfg$cohort_sizes[k]
    arr <- numeric(m)
    arr[1] <- now
    for (i in seq_len(m - 1)) arr[i + 1] <- arr[i] + tb12_ref_gap(cfg)
    nxt_arrival <- if (k < K) arr[m] + tb12_ref_gap(cfg) else NA
    for (i in seq_len(m)) {
      p <- tb12_ref_patient(cfg, c, arr[i])
      for (nm in names(pts)) pts[[nm]] <- c(pts[[nm]], p[[nm]])
    }
    n[c] <- n[c] + m
    now <- if (k == K) max(arr[m], pts$tox_time, pts$eff_time) else nxt_arrival
    now <- tb12_ref_wait(pts, c, cfg$min_followed_frac, now)
    if (!is.null(cfg$design)) {
      r <- Dosewright:::tite_boin12_decide(cfg$design, N, now, c, pts$dose, pts$entry,
                                           pts$tox_time, pts$tox, pts$eff_time, pts$eff)
      tb12_ref_hit(r$branch)
      # After the last cohort next_dose() notes the sample size; the trial keeps the rule's own
      # answer.
      nd <- if (is.null(r$rule)) r$next_dose else r$rule$next_dose
      stp <- r$stop_code
    } else {
      im <- tb12_ref_interim(pts, now, N, cfg$tox_window, cfg$eff_window, cfg)
      if (!any(im$admissible)) {
        nd <- NA
        stp <- 0L
        tb12_ref_hit("no admissible dose")
      } else {
        r <- Dosewright:::boin12_decide(cfg, c, n, NULL, NULL, NULL, im$admissible,
                                        rate = im$pi_tox[c], desirability = im$desirability)
        tb12_ref_hit(r$branch)
        nd <- r$next_dose
        stp <- r$stop_code
      }
    }
    if (!is.na(stp)) {
      stop_code <- as.integer(stp)
      break
    }
    c <- nd
  }
  duration <- if (stop_code %in% c(0L, 3L)) now else max(now, pts$tox_time, pts$eff_time)
  tb12_ref_hit(paste0("stop", stop_code))
  count <- function(x) tabulate(pts$dose[x], N)
  list(n = n, x_t = count(pts$tox), x_e = count(pts$eff), x_te = count(pts$tox & pts$eff),
       cohorts = cohorts, stop_code = stop_code, duration = duration)
}

tb12_ref_simulate <- function(cfg, n_sims) {
  N <- length(cfg$true_tox)
  out <- list(n_pts = matrix(0L, n_sims, N), n_tox = matrix(0L, n_sims, N),
              n_resp = matrix(0L, n_sims, N), n_tox_resp = matrix(0L, n_sims, N),
              cohorts_used = integer(n_sims), stop_code = integer(n_sims),
              duration = numeric(n_sims))
  for (i in seq_len(n_sims)) {
    r <- tb12_ref_trial(cfg)
    out$n_pts[i, ] <- r$n
    out$n_tox[i, ] <- r$x_t
    out$n_resp[i, ] <- r$x_e
    out$n_tox_resp[i, ] <- r$x_te
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop_code
    out$duration[i] <- r$duration
  }
  out
}

tb12_native_simulate <- function(cfg, n_sims) {
  Dosewright:::tite_boin12_simulate_cpp(
    n_sims, cfg$true_tox, cfg$true_eff, cfg$true_eff_no_tox, cfg$true_eff_tox,
    cfg$outcome_model, cfg$rho, cfg$cohort_sizes, cfg$start_dose, cfg$n_earlystop,
    cfg$earlystop_regardless, cfg$n_hold, cfg$n_explore, cfg$random_tiebreak, cfg$strict_stop,
    cfg$explore_needs_current, cfg$lambda_e, cfg$lambda_d, cfg$u00, cfg$u11, cfg$prior_a,
    cfg$prior_b, cfg$utility_bench, cfg$phi_t, cfg$phi_e, cfg$cutoff_t, cfg$cutoff_e,
    cfg$impute_method, cfg$tox_window, cfg$eff_window, cfg$accrual_rate, cfg$accrual_type,
    cfg$time_model, cfg$tox_shape, cfg$tox_scale, cfg$eff_shape, cfg$eff_scale,
    cfg$min_followed_frac)
}

tb12_native_interim <- function(pts, now, N, tox_window, eff_window, a) {
  Dosewright:::tite_boin12_interim_cpp(
    pts$dose, pts$entry, pts$tox_time, pts$eff_time, as.integer(pts$tox), as.integer(pts$eff),
    now, N, tox_window, eff_window, a$u00, a$u11, a$prior_a, a$prior_b, a$utility_bench,
    a$phi_t, a$phi_e, a$cutoff_t, a$cutoff_e, a$impute_method)
}

# A configuration of the simulation routine, with overrides: three doses, four cohorts of 3.
tb12_cfg <- function(...) {
  cfg <- list(true_tox = c(0.1, 0.25, 0.45), true_eff = c(0.2, 0.45, 0.5),
              true_eff_no_tox = c(0.2, 0.45, 0.5), true_eff_tox = c(0.2, 0.45, 0.5),
              outcome_model = 0L, rho = 0, cohort_sizes = rep(3L, 4), start_dose = 1L,
              n_earlystop = 100L, earlystop_regardless = FALSE, n_hold = 6L, n_explore = 6L,
              random_tiebreak = 0L, strict_stop = 0L, explore_needs_current = 0L,
              lambda_e = 0.236, lambda_d = 0.359, u00 = 40, u11 = 60, prior_a = 1, prior_b = 1,
              utility_bench = 0.45, phi_t = 0.3, phi_e = 0.25, cutoff_t = 0.95, cutoff_e = 0.9,
              impute_method = 0L, tox_window = 3, eff_window = 6, accrual_rate = 1,
              accrual_type = 1L, time_model = 1L, tox_shape = numeric(0),
              tox_scale = numeric(0), eff_shape = numeric(0), eff_scale = numeric(0),
              min_followed_frac = 0)
  utils::modifyList(cfg, list(...))
}

# The routine's arguments for a design under a scenario, as simulate_oc() passes them; the
# design rides along so that the model decides through next_dose()'s path.
tb12_design_cfg <- function(design, true_tox, true_eff = NULL, rho = 0, true_eff_tox = NULL,
                            true_eff_no_tox = NULL) {
  sc <- Dosewright:::boin12_scenario(true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox)
  s <- design$timing
  w <- Dosewright:::et_timing_args(s, sc$true_tox, sc$marginal)
  a <- Dosewright:::tite_boin12_native_args(design)
  c(list(true_tox = sc$true_tox, true_eff = sc$marginal, true_eff_no_tox = sc$true_eff_no_tox,
         true_eff_tox = sc$true_eff_tox, outcome_model = if (sc$conditional) 1L else 0L,
         rho = sc$rho, cohort_sizes = rep(as.integer(design$cohort_size), design$n_cohorts),
         tox_window = s$tox_window, eff_window = s$eff_window, accrual_rate = s$accrual_rate,
         accrual_type = s$accrual_type, time_model = s$time_model, tox_shape = w$tox_shape,
         tox_scale = w$tox_scale, eff_shape = w$eff_shape, eff_scale = w$eff_scale,
         min_followed_frac = s$min_followed_frac, design = design),
    a[c("start_dose", "n_earlystop", "earlystop_regardless", "n_hold", "n_explore",
        "random_tiebreak", "strict_stop", "explore_needs_current", "lambda_e", "lambda_d",
        "u00", "u11", "prior_a", "prior_b", "utility_bench", "phi_t", "phi_e", "cutoff_t",
        "cutoff_e", "impute_method")])
}

# Native and reference under one seed: identical results (durations to the last bit unless the
# copula's normal distribution function of R and of the engine may differ in the last bits) and
# the same number of uniforms drawn.
expect_tb12_matches_reference <- function(cfg, n_sims, seed, label = NULL) {
  set.seed(seed)
  native <- tb12_native_simulate(cfg, n_sims)
  after <- .Random.seed
  set.seed(seed)
  ref <- tb12_ref_simulate(cfg, n_sims)
  for (nm in c("n_pts", "n_tox", "n_resp", "n_tox_resp", "cohorts_used", "stop_code")) {
    expect_identical(native[[nm]], ref[[nm]], label = paste(label, nm))
  }
  if (cfg$rho == 0) {
    expect_identical(native$duration, ref$duration, label = paste(label, "duration"))
  } else {
    expect_equal(native$duration, ref$duration, tolerance = 1e-12,
                 label = paste(label, "duration"))
  }
  expect_identical(after, .Random.seed, label = paste(label, "stream position"))
  invisible(list(native = native, ref = ref))
}
