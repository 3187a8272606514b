# Reference models of combination BOIN12 in plain R: one simulated trial (runif(1) wherever the
# engine draws a uniform; outcomes drawn as in the BOIN12 model, ref_b12_patient), whose decisions
# are made by the package's R rules (the same code next_dose() answers with), the OBDC selection of
# one finished trial, and an independent computation of the logistic response model. `a` is a
# list of the native simulation's arguments by name, with the grid as flat vectors (drug A fastest).

# Which branches the reference trials took, to check that a table of configurations covers them.
ref_cb12_hits <- new.env()

ref_cb12_tables <- function(a) {
  list(n_max = a$table_n_max, tox_ok = a$tox_ok_table, lowest_tox_ok = a$lowest_tox_ok_table,
       eff_ok = a$eff_ok_table)
}

ref_cb12_rules <- function(a) {
  list(A = a$A, B = a$B, lambda_e = a$lambda_e, lambda_d = a$lambda_d, n_hold = a$n_hold,
       n_earlystop = a$n_earlystop, earlystop_regardless = a$earlystop_regardless,
       random_tiebreak = a$random_tiebreak, strict_stop = a$strict_stop)
}

# One trial.
ref_cb12_trial <- function(a) {
  A <- a$A
  B <- a$B
  n <- xt <- xe <- xte <- integer(A * B)
  e <- a$start_a + A * (a$start_b - 1L)
  used <- 0L
  stop_code <- 2L
  tables <- ref_cb12_tables(a)
  rules <- ref_cb12_rules(a)
  for (k in seq_along(a$cohort_sizes)) {
    used <- used + 1L
    for (i in seq_len(max(a$cohort_sizes[k], 0))) {
      o <- ref_b12_patient(a, e)
      n[e] <- n[e] + 1L
      xt[e] <- xt[e] + o[1]
      xe[e] <- xe[e] + o[2]
      xte[e] <- xte[e] + (o[1] && o[2])
    }
    adm <- Dosewright:::cb12_admissible(matrix(n, A), matrix(xt, A), matrix(xe, A),
                                        tables)$admissible
    if (!any(adm)) {
      assign("no admissible combination", TRUE, envir = ref_cb12_hits)
      stop_code <- 0L
      break
    }
    p <- if (n[e] > 0) xt[e] / n[e] else 0
    x <- Dosewright:::cb12_quasi_events(n, xt, xe, xte, a$u00, a$u11)
    desir <- Dosewright:::cb12_desirability(n, x, a$prior_a, a$prior_b, a$utility_bench)
    res <- Dosewright:::cb12_next_combination(rules, e, n, p, adm, desir)
    assign(res$branch, TRUE, envir = ref_cb12_hits)
    if (res$drawn) {
      assign(if (a$random_tiebreak == 1) "draw: random tie-break" else "draw: equal level sums",
             TRUE, envir = ref_cb12_hits)
    }
    if (!is.na(res$stop_code)) {
      stop_code <- res$stop_code
      break
    }
    e <- res$next_combo
  }
  list(n = n, xt = xt, xe = xe, xte = xte, cohorts_used = used, stop_code = stop_code)
}

# n_sims trials in the shape of the native result.
ref_cb12_simulate <- function(a, n_sims) {
  AB <- a$A * a$B
  arr <- function() array(0L, c(n_sims, a$A, a$B))
  out <- list(n_pts = arr(), n_tox = arr(), n_resp = arr(), n_tox_resp = arr(),
              cohorts_used = integer(n_sims), stop_code = integer(n_sims))
  for (s in seq_len(n_sims)) {
    r <- ref_cb12_trial(a)
    idx <- s + n_sims * (seq_len(AB) - 1L)
    out$n_pts[idx] <- r$n
    out$n_tox[idx] <- r$xt
    out$n_resp[idx] <- r$xe
    out$n_tox_resp[idx] <- r$xte
    out$cohorts_used[s] <- r$cohorts_used
    out$stop_code[s] <- r$stop_code
  }
  out
}

native_cb12_simulate <- function(a, n_sims) {
  Dosewright:::comb_boin12_simulate_cpp(
    n_sims, a$true_tox, a$true_eff, a$true_eff_no_tox, a$true_eff_tox, a$outcome_model, a$rho,
    a$A, a$B, a$cohort_sizes, a$start_a, a$start_b, a$n_earlystop, a$earlystop_regardless,
    a$n_hold, a$random_tiebreak, a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11,
    a$prior_a, a$prior_b, a$utility_bench, a$table_n_max, a$tox_ok_table,
    a$lowest_tox_ok_table, a$eff_ok_table)
}

# Native simulation arguments of a standard 3 x 3 configuration, with overrides (matrices are
# flattened). Tables from the BOIN12 reference (ref_b12_tables); ct_lowest is the cut-off of (1, 1).
ref_cb12_args <- function(...) {
  a <- list(true_tox = rbind(c(0.05, 0.10, 0.20), c(0.10, 0.20, 0.35), c(0.20, 0.35, 0.50)),
            true_eff = rbind(c(0.10, 0.25, 0.40), c(0.20, 0.40, 0.50), c(0.30, 0.50, 0.55)),
            true_eff_no_tox = NULL, true_eff_tox = NULL, outcome_model = 0L, rho = 0,
            cohort_sizes = rep(3L, 12), start_a = 1L, start_b = 1L, n_earlystop = 12L,
            earlystop_regardless = FALSE, n_hold = 6L, random_tiebreak = 0L, strict_stop = 0L,
            lambda_e = 0.236, lambda_d = 0.359, u00 = 40, u11 = 60, prior_a = 1, prior_b = 1,
            utility_bench = 0.45, table_n_max = 36L, phi_t = 0.3, phi_e = 0.25, ct = 0.95,
            ct_lowest = 0.95, ce = 0.9)
  over <- list(...)
  a[names(over)] <- over
  if (is.null(a$true_eff_no_tox)) a$true_eff_no_tox <- a$true_eff
  if (is.null(a$true_eff_tox)) a$true_eff_tox <- pmin(1, a$true_eff + 0.1)
  a$A <- nrow(as.matrix(a$true_tox))
  a$B <- ncol(as.matrix(a$true_tox))
  for (nm in c("true_tox", "true_eff", "true_eff_no_tox", "true_eff_tox")) {
    a[[nm]] <- as.vector(a[[nm]])
  }
  tab <- ref_b12_tables(a$table_n_max, a$phi_t, a$phi_e, a$ct, a$ce)
  low <- ref_b12_tables(a$table_n_max, a$phi_t, a$phi_e, a$ct_lowest, a$ce)
  if (is.null(a$tox_ok_table)) a$tox_ok_table <- tab$tox
  if (is.null(a$lowest_tox_ok_table)) a$lowest_tox_ok_table <- low$tox
  if (is.null(a$eff_ok_table)) a$eff_ok_table <- tab$eff
  a
}

# Native selection of the trials of `sims`, with a response model `m` (list of the model's
# arguments; NULL for observed proportions).
native_cb12_select <- function(a, sims, early_stop, target, mtd_method, m = NULL) {
  resp_source <- if (is.null(m)) 1L else 0L
  if (is.null(m)) {
    m <- list(dose_a = numeric(0), dose_b = numeric(0), scale_intercept = 10, scale_coef = 2.5,
              normal = matrix(0, 0, 5), chisq = numeric(0), t_df = 4, is_iterations = 0L)
  }
  Dosewright:::comb_boin12_select_cpp(
    sims$n_pts, sims$n_tox, sims$n_resp, early_stop, target, a$u00, a$u11, a$table_n_max,
    a$tox_ok_table, a$lowest_tox_ok_table, a$eff_ok_table, resp_source, mtd_method, m$dose_a,
    m$dose_b, m$scale_intercept, m$scale_coef, m$normal, m$chisq, m$t_df, m$is_iterations)
}

# OBDC selection of every trial by the R rules, from the native estimates: the reference of the
# selection step (the estimates themselves are checked separately).
ref_cb12_select <- function(a, sims, early_stop, target, mtd_method, tox_est, resp_est) {
  S <- length(early_stop)
  A <- a$A
  B <- a$B
  out <- list(obd_a = integer(S), obd_b = integer(S), mtd_a = integer(S), mtd_b = integer(S),
              reason = integer(S), utility = array(NA_real_, c(S, A, B)))
  for (s in seq_len(S)) {
    m <- function(arr) matrix(arr[s, , ], A, B)
    r <- Dosewright:::cb12_select_one(m(sims$n_pts), m(sims$n_tox), m(sims$n_resp),
                                      m(tox_est), m(resp_est), isTRUE(early_stop[s]),
                                      ref_cb12_tables(a), a$u00, a$u11, target, mtd_method)
    lv <- function(i, f) if (is.na(i)) NA_integer_ else as.integer(f(i))
    out$obd_a[s] <- lv(r$obdc, function(i) (i - 1) %% A + 1)
    out$obd_b[s] <- lv(r$obdc, function(i) (i - 1) %/% A + 1)
    out$mtd_a[s] <- lv(r$mtd, function(i) (i - 1) %% A + 1)
    out$mtd_b[s] <- lv(r$mtd, function(i) (i - 1) %/% A + 1)
    out$reason[s] <- r$reason
    out$utility[s, , ] <- r$utility
  }
  out
}

# ---- The logistic response model, computed independently ----------------------------------

ref_log1pexp <- function(eta) ifelse(eta > 0, eta + log1p(exp(-eta)), log1p(exp(eta)))

# Design rows (1, u, v, u^2, v^2) and counts of the treated combinations.
ref_cb12_data <- function(n, y, u, v) {
  keep <- n != 0
  list(X = cbind(1, u, v, u^2, v^2)[keep, , drop = FALSE], n = n[keep], y = y[keep])
}

# Posterior mode by R's optimiser on the same log posterior (Cauchy priors, variances S).
ref_cb12_mode <- function(d, S) {
  f <- function(b) {
    eta <- as.vector(d$X %*% b)
    -sum(d$y * eta - d$n * ref_log1pexp(eta)) + sum(log1p(b^2 / S))
  }
  g <- function(b) {
    p <- stats::plogis(as.vector(d$X %*% b))
    as.vector(crossprod(d$X, d$n * p - d$y)) + 2 * b / (b^2 + S)
  }
  stats::optim(rep(0, 5), f, g, method = "BFGS",
               control = list(reltol = 1e-16, maxit = 5000))$par
}

# Posterior mean of each treated combination's response probability by adaptive importance
# sampling from the mode, with the draws Z (M x 5) and chisq (M).
ref_cb12_is_mean <- function(d, S, mode, Z, chisq, nu, passes) {
  p <- stats::plogis(as.vector(d$X %*% mode))
  D <- crossprod(d$X, d$X * (d$n * p * (1 - p)))
  H1 <- D + diag(2 * (S - mode^2) / (S + mode^2)^2)
  H2 <- D + diag(2 / (S + mode^2))
  inv <- function(H) tryCatch(chol2inv(chol(H)), error = function(e) NULL)
  Sigma <- inv(H1)
  if (is.null(Sigma)) Sigma <- inv(H2)
  mu <- mode
  tau <- sqrt(chisq / nu)
  for (k in 0:passes) {
    R <- tryCatch(chol(Sigma), error = function(e) NULL)
    if (is.null(R)) {
      Sigma <- inv(H2)
      R <- chol(Sigma)
    }
    Bm <- sweep(Z %*% R / tau, 2, mu, "+")
    q <- rowSums((Z / tau)^2)
    eta <- Bm %*% t(d$X)
    ll <- as.vector(eta %*% d$y) - as.vector(ref_log1pexp(eta) %*% d$n) -
      rowSums(log1p(sweep(Bm^2, 2, S, "/"))) + (nu + 5) / 2 * log1p(q / nu) +
      sum(log(diag(R)))
    w <- exp(ll - max(ll))
    w <- w / sum(w)
    if (k == passes) return(as.vector(crossprod(w, stats::plogis(eta))))
    mu <- as.vector(crossprod(w, Bm))
    C <- sweep(Bm, 2, mu)
    Sigma <- crossprod(C, C * w) * (if (nu > 2) (nu - 2) / nu else 1)
    diag(Sigma) <- diag(Sigma) + 1e-9
  }
}

native_cb12_logistic <- function(n, y, u, v, s0, s1, Z, chisq, nu, passes) {
  Dosewright:::comb_boin12_logistic_cpp(n, y, u, v, s0, s1, Z, chisq, nu, passes)
}
