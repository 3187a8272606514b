# Reference model of BOIN-ET: one trial and the OBD selection, transcribed in plain R from the
# design's rules. runif(1) stands wherever the trial draws one uniform. Each rule notes the
# branch it took in `et_ref_hits`, so that tests can check that their configurations reach
# every branch.

et_ref_hits <- new.env()
et_ref_hit <- function(what) assign(what, TRUE, envir = et_ref_hits)
et_ref_reset_hits <- function() rm(list = ls(et_ref_hits), envir = et_ref_hits)

# One patient's toxicity and response: u_T, then u_E, whatever the model.
et_ref_patient <- function(cfg, d) {
  u_t <- runif(1)
  u_e <- runif(1)
  tox <- u_t < cfg$true_tox[d]
  if (cfg$outcome_model == 1) {
    p <- if (tox) cfg$true_eff_tox[d] else cfg$true_eff_no_tox[d]
    return(c(tox, u_e < p))
  }
  if (cfg$rho != 0) {
    u_e <- pnorm(cfg$rho * qnorm(u_t) + sqrt(1 - cfg$rho^2) * qnorm(u_e))
  }
  c(tox, u_e < cfg$true_eff[d])
}

et_ref_admissible <- function(tox_ok, eff_ok, relaxed) {
  adm <- logical(length(tox_ok))
  carry <- FALSE
  for (d in seq_along(tox_ok)) {
    if (!tox_ok[d]) {
      adm[d] <- FALSE
      if (relaxed == 0) carry <- TRUE
    } else if (carry) {
      adm[d] <- FALSE
      et_ref_hit("adm_carry")
    } else {
      adm[d] <- eff_ok[d]
      if (!eff_ok[d]) et_ref_hit("adm_futile")
    }
  }
  adm
}

# One trial; cfg holds the routine's arguments (true_tox, true_eff, true_eff_no_tox,
# true_eff_tox, outcome_model, rho, cohort_sizes, start_dose, n_stop, decision_table,
# tox_ok_table, eff_ok_table, table_n_max, relaxed_elimination).
et_ref_trial <- function(cfg) {
  N <- length(cfg$true_tox)
  t <- cfg$table_n_max + 1
  n <- x_t <- x_e <- integer(N)
  c <- cfg$start_dose
  cohorts <- 0L
  stop_code <- 3L
  for (m in seq_along(cfg$cohort_sizes)) {
    cohorts <- m
    for (k in seq_len(cfg$cohort_sizes[m])) {
      o <- et_ref_patient(cfg, c)
      n[c] <- n[c] + 1L
      x_t[c] <- x_t[c] + o[1]
      x_e[c] <- x_e[c] + o[2]
    }
    code <- cfg$decision_table[((n[c] - 1) * t + x_t[c]) * t + x_e[c] + 1]
    et_ref_hit(paste0("code", if (code %in% 0:2) code else "_other"))
    tox_ok <- cfg$tox_ok_table[n * t + x_t + 1] == 1
    eff_ok <- cfg$eff_ok_table[n * t + x_e + 1] == 1
    adm <- et_ref_admissible(tox_ok, eff_ok, cfg$relaxed_elimination)
    # The proposal (neighbour rule) and the move are the package's own rule
    # (R/rules-boin_et.R), so that this comparison with the engine also proves next_dose(); the
    # decision code and the admissible set stay this model's own.
    mv <- Dosewright:::boin_et_next(as.integer(code), c, n, x_e, adm, cfg$n_stop,
                                    cfg$relaxed_elimination)
    for (b in mv$branches) et_ref_hit(b)
    if (!is.na(mv$stop_code)) {
      stop_code <- as.integer(mv$stop_code)
      break
    }
    c <- mv$next_dose
  }
  list(n = n, x_t = x_t, x_e = x_e, cohorts = cohorts, stop_code = stop_code)
}

# n_sims reference trials in one stream, in the shape of the native result.
et_ref_simulate <- function(cfg, n_sims) {
  N <- length(cfg$true_tox)
  out <- list(n_pts = matrix(0L, n_sims, N), n_tox = matrix(0L, n_sims, N),
              n_resp = matrix(0L, n_sims, N), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims))
  for (i in seq_len(n_sims)) {
    r <- et_ref_trial(cfg)
    out$n_pts[i, ] <- r$n
    out$n_tox[i, ] <- r$x_t
    out$n_resp[i, ] <- r$x_e
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop_code
  }
  out
}

et_native_simulate <- function(cfg, n_sims) {
  Dosewright:::boin_et_simulate_cpp(
    n_sims, cfg$true_tox, cfg$true_eff, cfg$true_eff_no_tox, cfg$true_eff_tox,
    cfg$outcome_model, cfg$rho, cfg$cohort_sizes, cfg$start_dose, cfg$n_stop,
    cfg$decision_table, cfg$tox_ok_table, cfg$eff_ok_table, cfg$table_n_max,
    cfg$relaxed_elimination)
}

# Unweighted isotonic regression by a stack of blocks (equal neighbours are not pooled).
et_ref_pava <- function(x) {
  sums <- numeric(0)
  sizes <- numeric(0)
  for (v in x) {
    sums <- c(sums, v)
    sizes <- c(sizes, 1)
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

et_ref_round <- function(x) floor(x * 1e10 + 0.5) / 1e10

et_ref_utility <- function(rule, pt, pe) {
  if (rule$method == 1) {
    return(pe - rule$w1 * pt - rule$w2 * pt * (pt > rule$tox_penalty_threshold))
  }
  if (rule$method == 2) {
    f <- if (pe <= rule$eff_low) 0 else if (pe >= rule$eff_high) 1 else
      (pe - rule$eff_low) / (rule$eff_high - rule$eff_low)
    g <- if (pt <= rule$tox_low) 1 else if (pt >= rule$tox_high) 0 else
      1 - (pt - rule$tox_low) / (rule$tox_high - rule$tox_low)
    return(f * g)
  }
  rule$score_no_eff_no_tox * (1 - pe) * (1 - pt) + 0 * (1 - pe) * pt +
    rule$score_eff_tox * pe * pt + 100 * pe * (1 - pt)
}

# Position (1-based) of the OBD among the tried doses, or 0.
et_ref_choose <- function(tox, eff, adm, rule) {
  if (!any(adm)) return(0)
  if (rule$method == 0) {
    dist <- abs(tox - rule$target)
    dmin <- min(dist[adm])
    a <- max(which(dist == dmin))
    idx <- which(adm & seq_along(tox) <= a)
    r <- et_ref_round(eff[idx])
    return(idx[which(r == max(r))[1]])
  }
  idx <- which(adm)
  u <- vapply(idx, function(k) et_ref_round(et_ref_utility(rule, tox[k], eff[k])), 0)
  idx[which(u == max(u))[1]]
}

# Selection of one trial: list(obd, reason).
et_ref_select_one <- function(n, x_t, x_e, eff_est, stopped, tox_ok_table, eff_ok_table,
                              table_n_max, relaxed, rule) {
  if (stopped) return(list(obd = 0L, reason = 1L))
  t <- table_n_max + 1
  adm <- et_ref_admissible(tox_ok_table[n * t + x_t + 1] == 1,
                           eff_ok_table[n * t + x_e + 1] == 1, relaxed)
  tried <- which(n >= 1)
  if (!length(tried) || !any(adm[tried])) return(list(obd = 0L, reason = 2L))
  if (length(tried) == 1) return(list(obd = as.integer(tried), reason = 0L))
  tox <- et_ref_pava(x_t[tried] / n[tried])
  k <- et_ref_choose(tox, eff_est[tried], adm[tried], rule)
  if (k == 0) return(list(obd = 0L, reason = 2L))
  list(obd = as.integer(tried[k]), reason = 0L)
}

et_native_select <- function(n_pts, n_tox, n_resp, eff_est, early_stop, tox_ok_table,
                             eff_ok_table, table_n_max, relaxed, rule) {
  Dosewright:::boin_et_select_obd_cpp(
    n_pts, n_tox, n_resp, eff_est, early_stop, tox_ok_table, eff_ok_table, table_n_max,
    rule$method, rule$target, rule$tox_penalty_threshold, rule$w1, rule$w2, rule$tox_low,
    rule$tox_high, rule$eff_low, rule$eff_high, rule$score_no_eff_no_tox, rule$score_eff_tox,
    relaxed)
}

et_rule <- function(method, target = 0.3, tox_penalty_threshold = 0.3, w1 = 0.33, w2 = 1.09,
                    tox_low = 0.03, tox_high = 0.42, eff_low = 0.36, eff_high = 0.6,
                    score_no_eff_no_tox = 40, score_eff_tox = 60) {
  list(method = method, target = target, tox_penalty_threshold = tox_penalty_threshold,
       w1 = w1, w2 = w2, tox_low = tox_low, tox_high = tox_high, eff_low = eff_low,
       eff_high = eff_high, score_no_eff_no_tox = score_no_eff_no_tox,
       score_eff_tox = score_eff_tox)
}
