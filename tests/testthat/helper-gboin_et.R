# Reference model of gBOIN-ET: one trial transcribed in plain R from the design's rules, with
# runif(1) wherever the trial draws one uniform; after each cohort it calls the package's own
# single-trial step (the rule next_dose() applies), so that matching the engine bit for bit also
# proves what users call. Then the OBD selection with its fractional-polynomial efficacy fit.
# Branches reached are noted in `get_ref_hits`.

get_ref_hits <- new.env()
get_ref_hit <- function(what) assign(what, TRUE, envir = get_ref_hits)
get_ref_reset_hits <- function() rm(list = ls(get_ref_hits), envir = get_ref_hits)

# Category of one outcome (0 = none) from its uniform u, its grade uniform ug and the dose's
# exceedance probabilities s (s[k + 1] = P(category >= k)).
get_ref_category <- function(u, ug, s) {
  G <- length(s)
  if (!(u < s[2])) return(0L)
  if (G >= 3) {
    for (k in (G - 1):2) if (ug * s[2] < s[k + 1]) return(k)
  }
  1L
}

# One patient at dose d: u1 (toxicity), u2 (efficacy), u3 and u4 (grades) only with three or
# more categories; u2 through the Gaussian copula when rho is not 0.
get_ref_patient <- function(cfg, d) {
  GT <- nrow(cfg$tox_prob)
  GE <- nrow(cfg$eff_prob)
  u1 <- runif(1)
  u2 <- runif(1)
  u3 <- if (GT >= 3) runif(1) else 0
  u4 <- if (GE >= 3) runif(1) else 0
  if (cfg$rho != 0) u2 <- pnorm(cfg$rho * qnorm(u1) + sqrt(1 - cfg$rho^2) * qnorm(u2))
  c(get_ref_category(u1, u3, cfg$tox_prob[, d]), get_ref_category(u2, u4, cfg$eff_prob[, d]))
}

# Quasi-events of each dose: the category counts times the scores, added from category 0, over
# the largest score.
get_ref_quasi <- function(counts, scores) {
  s <- numeric(nrow(counts))
  for (k in seq_along(scores)) s <- s + counts[, k] * scores[k]
  s / max(scores)
}

# One trial; cfg holds the routine's arguments by name (tox_prob and eff_prob as exceedance
# matrices, categories by doses).
get_ref_trial <- function(cfg) {
  N <- ncol(cfg$tox_prob)
  tox_cat <- matrix(0L, N, nrow(cfg$tox_prob))
  eff_cat <- matrix(0L, N, nrow(cfg$eff_prob))
  c <- cfg$start_dose
  cohorts <- 0L
  stop_code <- 3L
  for (m in seq_along(cfg$cohort_sizes)) {
    cohorts <- m
    for (i in seq_len(cfg$cohort_sizes[m])) {
      o <- get_ref_patient(cfg, c)
      tox_cat[c, o[1] + 1] <- tox_cat[c, o[1] + 1] + 1L
      eff_cat[c, o[2] + 1] <- eff_cat[c, o[2] + 1] + 1L
    }
    st <- Dosewright:::gboin_et_step(cfg, tox_cat, eff_cat, c)
    get_ref_hit(paste0("code", st$code))
    for (b in st$branches) get_ref_hit(b)
    if (!all(st$admissible)) get_ref_hit("inadmissible")
    if (!is.na(st$stop_code)) {
      stop_code <- as.integer(st$stop_code)
      break
    }
    c <- st$next_dose
  }
  list(tox_cat = tox_cat, eff_cat = eff_cat, cohorts = cohorts, stop_code = stop_code)
}

# n_sims reference trials in one stream, in the shape of the native result.
get_ref_simulate <- function(cfg, n_sims) {
  N <- ncol(cfg$tox_prob)
  GT <- nrow(cfg$tox_prob)
  GE <- nrow(cfg$eff_prob)
  out <- list(n_pts = matrix(0L, n_sims, N), tox_sum = matrix(0, n_sims, N),
              resp_sum = matrix(0, n_sims, N), n_tox_cat = array(0L, c(n_sims, N, GT)),
              n_resp_cat = array(0L, c(n_sims, N, GE)), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims))
  for (i in seq_len(n_sims)) {
    r <- get_ref_trial(cfg)
    out$n_pts[i, ] <- as.integer(rowSums(r$tox_cat))
    out$tox_sum[i, ] <- get_ref_quasi(r$tox_cat, cfg$tox_scores)
    out$resp_sum[i, ] <- get_ref_quasi(r$eff_cat, cfg$eff_scores)
    out$n_tox_cat[i, , ] <- r$tox_cat
    out$n_resp_cat[i, , ] <- r$eff_cat
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop_code
  }
  out
}

get_native_simulate <- function(cfg, n_sims) {
  Dosewright:::gboin_et_simulate_cpp(
    n_sims, cfg$tox_prob, cfg$eff_prob, cfg$tox_scores, cfg$eff_scores, cfg$rho,
    cfg$cohort_sizes, cfg$start_dose, cfg$n_stop, cfg$lambda_e, cfg$lambda_d, cfg$eta_e,
    cfg$tox_elim_rate, cfg$eff_lower_limit, cfg$cutoff_eli, cfg$cutoff_futility,
    cfg$relaxed_elimination)
}

# The routine's configuration for a design and a scenario (category probabilities by dose).
get_design_cfg <- function(design, tox_prob, eff_prob, rho = 0) {
  c(Dosewright:::gboin_et_native_args(design),
    list(tox_prob = Dosewright:::gboin_et_exceedance(tox_prob),
         eff_prob = Dosewright:::gboin_et_exceedance(eff_prob), rho = rho))
}

# Weighted least squares by Gram-Schmidt with one re-orthogonalisation: list(fitted, rss).
get_ref_wls <- function(X, y, w) {
  m <- nrow(X)
  fitted <- numeric(m)
  basis <- list()
  norms <- numeric(0)
  wsum <- function(a, b) {
    s <- 0
    for (i in seq_len(m)) s <- s + w[i] * a[i] * b[i]
    s
  }
  for (c in seq_len(ncol(X))) {
    v <- X[, c]
    s0 <- wsum(v, v)
    for (pass in 1:2) {
      for (a in seq_along(basis)) {
        coef <- wsum(basis[[a]], v) / norms[a]
        v <- v - coef * basis[[a]]
      }
    }
    s <- wsum(v, v)
    if (s <= s0 * 1e-10) {
      get_ref_hit("wls_drop")
      next
    }
    basis[[length(basis) + 1]] <- v
    norms <- c(norms, s)
    fitted <- fitted + (wsum(y, v) / s) * v
  }
  r <- y - fitted
  list(fitted = fitted, rss = wsum(r, r))
}

# Efficacy by the best of the 36 fractional polynomials (observed rates with fewer than 4 doses).
get_ref_fp <- function(x, y, w) {
  if (length(x) < 4) return(y)
  powers <- c(-2, -1, -0.5, 0, 0.5, 1, 2, 3)
  f <- function(v, p) if (p == 0) log(v) else v^p
  best <- NULL
  for (i in 1:8) {
    for (j in i:8) {
      third <- if (j > i) f(x, powers[j]) else f(x, powers[i]) * log(x)
      fit <- get_ref_wls(cbind(1, f(x, powers[i]), third), y, w)
      if (is.null(best) || best$rss - fit$rss > 1e-12) best <- fit
    }
  }
  et_ref_round(best$fitted)
}

# Selection of one trial: list(obd, reason, probe). `sel` holds the routine's settings by name.
get_ref_select_one <- function(n, ts, rs, probe, stopped, sel) {
  if (stopped) return(list(obd = 0L, reason = 1L, probe = probe))
  N <- length(n)
  tox_ok <- pbeta(sel$tox_elim_rate, ts + 1, n - ts + 1) >= 1 - sel$cutoff_eli
  eff_ok <- 1 - pbeta(sel$eff_lower_limit, rs + 1, n - rs + 1) >= 1 - sel$cutoff_futility
  adm <- et_ref_admissible(tox_ok, eff_ok, sel$relaxed_elimination)
  tried <- which(n >= 1)
  if (!length(tried) || !any(adm[tried])) return(list(obd = 0L, reason = 2L, probe = probe))
  cand <- adm[tried] & n[tried] >= sel$min_n_obd
  if (length(tried) == 1) {
    probe[tried] <- et_ref_round(probe[tried])
    if (cand) return(list(obd = as.integer(tried), reason = 0L, probe = probe))
    return(list(obd = 0L, reason = 2L, probe = probe))
  }
  tox <- et_ref_pava(ts[tried] / n[tried])
  e <- if (sel$eff_model == 1) {
    get_ref_hit(if (length(tried) >= 4) "fp_fit" else "fp_observed")
    get_ref_fp(tried, rs[tried] / n[tried], n[tried])
  } else {
    probe[tried]
  }
  probe[tried] <- et_ref_round(e)
  none <- list(obd = 0L, reason = 2L, probe = probe)
  if (!any(cand)) return(none)
  if (sel$method == 0) {
    dist <- abs(tox - sel$target)
    dmin <- min(dist[adm[tried]])
    a <- max(which(dist == dmin))
    idx <- which(cand & seq_along(tried) <= a)
    if (!length(idx)) {
      get_ref_hit("window_empty")
      return(none)
    }
    r <- et_ref_round(e[idx])
    k <- idx[which(r == max(r))[1]]
  } else {
    idx <- which(cand)
    u <- vapply(idx, function(k) et_ref_round(et_ref_utility(sel, tox[k], e[k])), 0)
    k <- idx[which(u == max(u))[1]]
  }
  list(obd = as.integer(tried[k]), reason = 0L, probe = probe)
}

get_native_select <- function(n_pts, tox_sum, resp_sum, eff_est, early_stop, sel) {
  Dosewright:::gboin_et_select_obd_cpp(
    n_pts, tox_sum, resp_sum, eff_est, early_stop, sel$tox_elim_rate, sel$eff_lower_limit,
    sel$cutoff_eli, sel$cutoff_futility, sel$min_n_obd, sel$eff_model, sel$method, sel$target,
    sel$tox_penalty_threshold, sel$w1, sel$w2, sel$tox_low, sel$tox_high, sel$eff_low,
    sel$eff_high, sel$score_no_eff_no_tox, sel$score_eff_tox, sel$relaxed_elimination)
}

get_ref_select <- function(n_pts, tox_sum, resp_sum, eff_est, early_stop, sel) {
  T <- nrow(n_pts)
  out <- list(obd = integer(T), reason = integer(T), probe = eff_est)
  for (r in seq_len(T)) {
    one <- get_ref_select_one(n_pts[r, ], tox_sum[r, ], resp_sum[r, ], eff_est[r, ],
                              early_stop[r], sel)
    out$obd[r] <- one$obd
    out$reason[r] <- one$reason
    out$probe[r, ] <- one$probe
  }
  out
}

# Selection settings: the ET rule of helper-boin_et.R plus the gBOIN-ET ones.
get_sel <- function(method = 0L, eff_model = 0L, min_n_obd = 0L, tox_elim_rate = 0.3,
                    eff_lower_limit = 0.3, cutoff_eli = 0.95, cutoff_futility = 0.9,
                    relaxed_elimination = 0L, ...) {
  c(et_rule(method, ...),
    list(eff_model = as.integer(eff_model), min_n_obd = as.integer(min_n_obd),
         tox_elim_rate = tox_elim_rate, eff_lower_limit = eff_lower_limit,
         cutoff_eli = cutoff_eli, cutoff_futility = cutoff_futility,
         relaxed_elimination = as.integer(relaxed_elimination)))
}
