# Reference model of BOIN12, transcribed in plain R from the design's rules: one simulated trial
# (runif(1) wherever the engine draws a uniform) and the OBD selection of one finished trial.
# `a` is a list of the native routine's arguments by name.

# Quasi-events: the dose's utility scores summed and divided by 100.
ref_b12_quasi <- function(n, xt, xe, xte, u00, u11) {
  cc <- u00 + u11 - 100
  if (abs(cc) < 1e-9) cc <- 0
  (xte * cc + ((n - xt - xe) * u00 + 100 * xe)) / 100
}

# P(U > bench) for U ~ Beta(a + x, b + n - x).
ref_b12_desir <- function(n, x, pa, pb, bench) {
  suppressWarnings(stats::pbeta(bench, pa + x, (n + pb) - x, lower.tail = FALSE))
}

# Toxicity and response of one patient: u_T, then u_E.
ref_b12_patient <- function(a, d) {
  u_t <- stats::runif(1)
  u_e <- stats::runif(1)
  tox <- u_t < a$true_tox[d]
  if (a$outcome_model == 1) {
    eff <- u_e < if (tox) a$true_eff_tox[d] else a$true_eff_no_tox[d]
  } else {
    if (a$rho != 0) {
      z <- a$rho * stats::qnorm(u_t) + sqrt(1 - a$rho^2) * stats::qnorm(u_e)
      u_e <- stats::pnorm(z)
    }
    eff <- u_e < a$true_eff[d]
  }
  c(tox, eff)
}

ref_b12_ok <- function(table, t, n, x) table[n * t + x + 1] == 1L

# Admissible doses: a toxicity failure removes the dose and all higher ones, futility only the
# dose itself; untried doses use the row for 0 patients.
ref_b12_admissible <- function(a, n, xt, xe) {
  t <- a$table_n_max + 1
  N <- length(n)
  adm <- logical(N)
  out <- FALSE
  for (d in seq_len(N)) {
    if (out || !ref_b12_ok(a$tox_ok_table, t, n[d], xt[d])) {
      out <- TRUE
    } else {
      adm[d] <- ref_b12_ok(a$eff_ok_table, t, n[d], xe[d])
    }
  }
  adm
}

# Which branches of the decision the reference model has taken (to check that a table of
# configurations exercises them all).
ref_b12_hits <- new.env()
ref_b12_hit <- function(branch) assign(branch, TRUE, envir = ref_b12_hits)

# Next dose after a cohort at dose cur (1-based): list(next_dose = ) or list(stop = ). The dose
# decision is the package's own rule (R/rules-boin12.R), so that this comparison with the engine
# also proves next_dose(); the admissible set stays this model's own.
ref_b12_decide <- function(a, cur, n, xt, xe, xte, adm) {
  r <- Dosewright:::boin12_decide(a, cur, n, xt, xe, xte, adm)
  ref_b12_hit(r$branch)
  if (!is.na(r$stop_code)) return(list(stop = r$stop_code))
  list(next_dose = r$next_dose)
}

# One trial.
ref_b12_trial <- function(a) {
  N <- length(a$true_tox)
  n <- xt <- xe <- xte <- integer(N)
  cur <- a$start_dose
  used <- 0L
  stop_code <- 2L
  for (k in seq_along(a$cohort_sizes)) {
    used <- used + 1L
    for (i in seq_len(max(a$cohort_sizes[k], 0))) {
      o <- ref_b12_patient(a, cur)
      n[cur] <- n[cur] + 1L
      xt[cur] <- xt[cur] + o[1]
      xe[cur] <- xe[cur] + o[2]
      xte[cur] <- xte[cur] + (o[1] && o[2])
    }
    adm <- ref_b12_admissible(a, n, xt, xe)
    if (!any(adm)) {
      ref_b12_hit("no admissible dose")
      stop_code <- 0L
      break
    }
    dec <- ref_b12_decide(a, cur, n, xt, xe, xte, adm)
    if (!is.null(dec$stop)) {
      stop_code <- dec$stop
      break
    }
    cur <- dec$next_dose
  }
  list(n = n, xt = xt, xe = xe, xte = xte, cohorts_used = used, stop_code = stop_code)
}

# n_sims trials, in the shape of the native result.
ref_b12_simulate <- function(a, n_sims) {
  N <- length(a$true_tox)
  out <- list(n_pts = matrix(0L, n_sims, N), n_tox = matrix(0L, n_sims, N),
              n_resp = matrix(0L, n_sims, N), n_tox_resp = matrix(0L, n_sims, N),
              cohorts_used = integer(n_sims), stop_code = integer(n_sims))
  for (s in seq_len(n_sims)) {
    r <- ref_b12_trial(a)
    out$n_pts[s, ] <- r$n
    out$n_tox[s, ] <- r$xt
    out$n_resp[s, ] <- r$xe
    out$n_tox_resp[s, ] <- r$xte
    out$cohorts_used[s] <- r$cohorts_used
    out$stop_code[s] <- r$stop_code
  }
  out
}

# Native simulation with the arguments of `a`.
native_b12_simulate <- function(a, n_sims) {
  Dosewright:::boin12_simulate_cpp(
    n_sims, a$true_tox, a$true_eff, a$true_eff_no_tox, a$true_eff_tox, a$outcome_model, a$rho,
    a$cohort_sizes, a$start_dose, a$n_earlystop, a$earlystop_regardless, a$n_hold, a$n_explore,
    a$random_tiebreak, a$strict_stop, a$explore_needs_current, a$lambda_e, a$lambda_d, a$u00,
    a$u11, a$prior_a, a$prior_b, a$utility_bench, a$table_n_max, a$tox_ok_table,
    a$eff_ok_table)
}

# Equal-weight pool-adjacent-violators.
ref_pava_equal <- function(v) {
  sums <- numeric(0)
  sizes <- integer(0)
  for (x in v) {
    sums <- c(sums, x)
    sizes <- c(sizes, 1L)
    while (length(sums) >= 2) {
      k <- length(sums)
      if (!(sums[k - 1] / sizes[k - 1] > sums[k] / sizes[k])) break
      sums[k - 1] <- sums[k - 1] + sums[k]
      sizes[k - 1] <- sizes[k - 1] + sizes[k]
      sums <- sums[-k]
      sizes <- sizes[-k]
    }
  }
  rep(sums / sizes, sizes)
}

# OBD of one trial: list(obd = , reason = , utility = ).
ref_b12_select <- function(a, n, xt, xe, xte, stopped, target, method) {
  N <- length(n)
  util <- rep(NA_real_, N)
  if (stopped) return(list(obd = NA_integer_, reason = 1L, utility = util))
  none <- list(obd = NA_integer_, reason = 2L, utility = util)
  if (N == 0) return(none)
  adm <- ref_b12_admissible(a, n, xt, xe)
  if (!any(adm)) return(none)
  tried <- which(n >= 1)
  if (!length(tried)) return(none)
  q <- ref_pava_equal(xt[tried] / n[tried])
  mtd <- 1
  dist <- abs(q[1] - target)
  for (k in seq_along(tried)[-1]) {
    dk <- abs(q[k] - target)
    if (dk <= dist + 1e-10) {
      mtd <- k
      dist <- min(dist, dk)
    }
  }
  est <- numeric(length(tried))
  for (k in seq_along(tried)) {
    d <- tried[k]
    x <- ref_b12_quasi(n[d], xt[d], xe[d], xte[d], a$u00, a$u11)
    est[k] <- if (method == 1) {
      x / n[d]
    } else if (method == 2) {
      ref_b12_desir(n[d], x, a$prior_a, a$prior_b, a$utility_bench)
    } else {
      (x + a$prior_a) / (n[d] + a$prior_a + a$prior_b)
    }
    util[d] <- 100 * est[k]
  }
  best <- NA
  for (k in seq_len(mtd)) {
    d <- tried[k]
    if (!adm[d]) next
    if (is.na(best) || est[k] > best_est + 1e-12) {
      best <- d
      best_est <- est[k]
    }
  }
  if (is.na(best)) return(list(obd = NA_integer_, reason = 2L, utility = util))
  list(obd = as.integer(best), reason = 0L, utility = util)
}

native_b12_select <- function(a, sims, early_stop, target, method) {
  Dosewright:::boin12_select_obd_cpp(sims$n_pts, sims$n_tox, sims$n_resp, sims$n_tox_resp,
                                     early_stop, target, a$u00, a$u11, a$prior_a, a$prior_b,
                                     a$utility_bench, method, a$table_n_max, a$tox_ok_table,
                                     a$eff_ok_table)
}

# Acceptability tables written out directly: toxicity acceptable unless n >= 3 and
# P(p_T > phi_t) > ct; efficacy acceptable unless n >= 3 and P(p_E < phi_e) > ce.
ref_b12_tables <- function(n_max, phi_t, phi_e, ct, ce) {
  t <- n_max + 1
  tox <- eff <- integer(t * t)
  for (n in 0:n_max) {
    for (x in 0:n) {
      i <- n * t + x + 1
      tox[i] <- as.integer(n < 3 || 1 - stats::pbeta(phi_t, x + 1, n - x + 1) <= ct)
      eff[i] <- as.integer(n < 3 || stats::pbeta(phi_e, x + 1, n - x + 1) <= ce)
    }
  }
  list(tox = tox, eff = eff)
}

# Native arguments of a standard configuration, with overrides.
ref_b12_args <- function(...) {
  a <- list(true_tox = c(0.05, 0.15, 0.3, 0.45), true_eff = c(0.2, 0.4, 0.5, 0.55),
            true_eff_no_tox = c(0.2, 0.4, 0.5, 0.55), true_eff_tox = c(0.3, 0.5, 0.6, 0.6),
            outcome_model = 0L, rho = 0, cohort_sizes = rep(3L, 10), start_dose = 1L,
            n_earlystop = 12L, earlystop_regardless = FALSE, n_hold = 6L, n_explore = 9L,
            random_tiebreak = 0L, strict_stop = 0L, explore_needs_current = 0L,
            lambda_e = 0.236, lambda_d = 0.359, u00 = 40, u11 = 60, prior_a = 1, prior_b = 1,
            utility_bench = 0.45, table_n_max = 30L, phi_t = 0.3, phi_e = 0.25, ct = 0.95,
            ce = 0.9)
  over <- list(...)
  a[names(over)] <- over
  tab <- ref_b12_tables(a$table_n_max, a$phi_t, a$phi_e, a$ct, a$ce)
  if (is.null(a$tox_ok_table)) a$tox_ok_table <- tab$tox
  if (is.null(a$eff_ok_table)) a$eff_ok_table <- tab$eff
  a
}
