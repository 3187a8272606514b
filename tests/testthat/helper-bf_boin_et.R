# Reference model of BF-BOIN-ET trials in plain R, transcribed from the design's rules: arrivals,
# outcomes and their times (tbe_ref_gap() and tbe_ref_patient() of helper-tite_boin_et.R, one
# runif(1) wherever the engine draws a uniform), the decision time, backfill candidates and the
# choice of their dose, the sticky eliminations, the move and the OBD selection.

bfe_ref_hits <- new.env()
bfe_ref_hit <- function(what) assign(what, TRUE, envir = bfe_ref_hits)
bfe_ref_reset_hits <- function() rm(list = ls(bfe_ref_hits), envir = bfe_ref_hits)

bfe_ref_utility <- function(cfg, pt, pe) {
  cfg$score_none * (1 - pt) * (1 - pe) + cfg$score_tox_only * pt * (1 - pe) +
    cfg$score_eff_only * (1 - pt) * pe + cfg$score_both * pt * pe
}

# Estimates at time `now` (the package's time-to-event rule) with the backfill patients' known
# events per dose.
bfe_ref_estimates <- function(cfg, pts, now, N) {
  est <- Dosewright:::et_tte_state(pts$dose, pts$arrival, pts$tox_known_at, pts$tox,
                                   pts$eff_known_at, pts$eff, now, N, cfg$tox_window,
                                   cfg$eff_window)
  est$x_tox_bf <- est$x_eff_bf <- integer(N)
  for (i in which(pts$bf)) {
    d <- pts$dose[i]
    if (now >= pts$tox_known_at[i] && pts$tox[i]) est$x_tox_bf[d] <- est$x_tox_bf[d] + 1L
    if (now >= pts$eff_known_at[i] && pts$eff[i]) est$x_eff_bf[d] <- est$x_eff_bf[d] + 1L
  }
  est
}

bfe_ref_zero <- function(N) {
  list(n = integer(N), x_tox = integer(N), x_eff = integer(N), p_tox = numeric(N),
       p_eff = numeric(N), x_tox_bf = integer(N), x_eff_bf = integer(N))
}

# OBD among the tried doses with acceptable counts: the highest rounded utility up to the top of
# the isotonic toxicity block closest to the target, the lowest dose on a tie; 0 for none.
bfe_ref_obd <- function(cfg, n, x_t, x_e) {
  tt <- cfg$table_n_max + 1
  tried <- which(n > 0)
  if (!length(tried)) return(0L)
  acc <- cfg$tox_ok_table[n[tried] * tt + x_t[tried] + 1] == 1 &
    cfg$eff_ok_table[n[tried] * tt + x_e[tried] + 1] == 1
  if (!any(acc)) return(0L)
  if (length(tried) == 1) return(as.integer(tried))
  tox <- et_ref_pava(x_t[tried] / n[tried])
  u <- et_ref_round(bfe_ref_utility(cfg, tox, x_e[tried] / n[tried]))
  dist <- abs(tox - cfg$target)
  a <- max(which(dist == min(dist[acc])))
  idx <- which(acc & seq_along(tried) <= a)
  if (length(idx) < sum(acc)) bfe_ref_hit("obd_above_mtd")
  as.integer(tried[idx[u[idx] == max(u[idx])][1]])
}

# One trial. The decision after each cohort and the dose of each backfill patient are the
# package's rules (bf_boin_et_step() and bf_boin_et_backfill_dose() of R/rules-boin_et.R), which
# next_dose() applies to a running trial; the rest is this model's own.
bfe_ref_trial <- function(cfg) {
  N <- length(cfg$true_tox)
  K <- length(cfg$cohort_sizes)
  tt <- cfg$table_n_max + 1
  total <- sum(cfg$cohort_sizes)
  pts <- list(dose = integer(0), arrival = numeric(0), tox = logical(0), eff = logical(0),
              tox_known_at = numeric(0), eff_known_at = numeric(0), bf = logical(0))
  add <- function(p, bf) {
    p$bf <- bf
    for (nm in names(pts)) pts[[nm]] <<- c(pts[[nm]], p[[nm]])
  }
  n <- nbf <- integer(N)
  elim <- logical(N)
  est <- bfe_ref_zero(N)
  clock <- 0
  c <- cfg$start_dose
  stop_code <- 5L
  open <- integer(0)
  main <- 0
  cohorts <- 0L
  early <- FALSE
  for (m in seq_len(K)) {
    cohorts <- m
    size <- cfg$cohort_sizes[m]
    arr <- numeric(size)
    arr[1] <- clock
    for (k in seq_len(size - 1)) arr[k + 1] <- arr[k] + tbe_ref_gap(cfg)
    t_max <- o_max <- -Inf
    for (k in seq_len(size)) {
      p <- tbe_ref_patient(cfg, c, arr[k])
      add(p, FALSE)
      t_max <- max(t_max, arr[k] + cfg$tox_window)
      o_max <- max(o_max, arr[k] + p$tox_time)
    }
    a <- min(t_max, o_max)
    if (o_max < t_max) bfe_ref_hit("early_outcomes")
    if (cfg$max_pending_frac != 0) {
      s <- sort(pts$tox_known_at[pts$dose == c])
      pos <- (length(s) - 1) * (1 - cfg$max_pending_frac)
      lo <- floor(pos)
      q <- if (lo + 1 < length(s)) s[lo + 1] + (pos - lo) * (s[lo + 2] - s[lo + 1]) else s[lo + 1]
      if (max(s[s <= q]) < a) bfe_ref_hit("pending_quantile")
      a <- min(a, max(s[s <= q]))
    }
    if (m == K) a <- a + cfg$last_followup
    n[c] <- n[c] + size
    main <- main + size
    x <- arr[size]
    cand <- numeric(0)
    repeat {
      x <- x + tbe_ref_gap(cfg)
      cand <- c(cand, x)
      if (x >= a) break
    }
    cand <- cand[-length(cand)]
    if (c == 1 && length(open) && length(cand)) bfe_ref_hit("open_at_dose1")
    if (c != 1 && length(open)) {
      first <- TRUE
      for (xc in cand) {
        elig <- open[n[open] > 0 & n[open] < cfg$n_stop]
        if (length(elig) < length(open)) bfe_ref_hit("bf_not_eligible")
        if (!length(elig)) break
        if (!first) est <- bfe_ref_estimates(cfg, pts, xc, N)
        first <- FALSE
        # The package's rule for a backfill patient's dose, which next_dose() calls too.
        bf <- Dosewright:::bf_boin_et_backfill_dose(cfg, open, n, est$p_tox, est$p_eff)
        stopifnot(identical(bf$eligible, elig))
        if (bf$tie) bfe_ref_hit("bf_tie")
        d <- bf$dose
        add(tbe_ref_patient(cfg, d, xc), TRUE)
        bfe_ref_hit("backfilled")
        n[d] <- n[d] + 1L
        nbf[d] <- nbf[d] + 1L
      }
    }
    clock <- x
    est <- bfe_ref_estimates(cfg, pts, clock, N)
    # The package's decision rule, which next_dose() calls too; the design's sample size is
    # checked between the eliminations and the stopping rule.
    st <- Dosewright:::bf_boin_et_step(cfg, c, n, est$x_tox, est$p_tox, est$p_eff,
                                       cfg$tox_ok_table[n * tt + est$x_tox + 1] == 1,
                                       cfg$eff_ok_table[n * tt + est$x_eff + 1] == 1, elim)
    elim <- st$eliminated
    if (st$branch == "one_in_three") bfe_ref_hit("one_in_three")
    if (identical(st$stop_code, 0L)) {
      early <- TRUE
      stop_code <- 0L
      break
    }
    if (main == total) {
      stop_code <- 5L
      break
    }
    if (!is.na(st$stop_code)) {
      stop_code <- st$stop_code
      break
    }
    if (isTRUE(st$move %in% c("move_jump_up", "move_stay_up"))) bfe_ref_hit("jump_up")
    if (identical(st$move, "move_down")) bfe_ref_hit("jump_down")
    nxt <- st$next_dose
    open <- st$open
    c <- nxt
  }
  list(n = n, nbf = nbf, x_t = est$x_tox, x_e = est$x_eff, x_t_bf = est$x_tox_bf,
       x_e_bf = est$x_eff_bf, cohorts = cohorts, stop_code = stop_code, early = early,
       obd = if (early && sum(n) < total) 0L else bfe_ref_obd(cfg, n, est$x_tox, est$x_eff),
       duration = max(c(0, pts$tox_known_at, pts$eff_known_at)),
       last_entry = max(c(0, pts$arrival)))
}

bfe_ref_simulate <- function(cfg, n_sims) {
  N <- length(cfg$true_tox)
  mat <- function() matrix(0L, n_sims, N)
  out <- list(n_pts = mat(), n_bf = mat(), n_tox = mat(), n_resp = mat(), n_tox_bf = mat(),
              n_resp_bf = mat(), cohorts_used = integer(n_sims), stop_code = integer(n_sims),
              early_stop = logical(n_sims), obd = integer(n_sims), duration = numeric(n_sims))
  for (i in seq_len(n_sims)) {
    r <- bfe_ref_trial(cfg)
    out$n_pts[i, ] <- r$n
    out$n_bf[i, ] <- r$nbf
    out$n_tox[i, ] <- r$x_t
    out$n_resp[i, ] <- r$x_e
    out$n_tox_bf[i, ] <- r$x_t_bf
    out$n_resp_bf[i, ] <- r$x_e_bf
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop_code
    out$early_stop[i] <- r$early
    out$obd[i] <- r$obd
    out$duration[i] <- r$duration
  }
  out
}

bfe_native_simulate <- function(cfg, n_sims) {
  Dosewright:::bf_boin_et_simulate_cpp(
    n_sims, cfg$true_tox, cfg$true_eff, cfg$rho, cfg$cohort_sizes, cfg$start_dose, cfg$lambda_e,
    cfg$lambda_d, cfg$eta_e, cfg$n_elim_min, cfg$n_stop, cfg$max_pending_frac,
    cfg$last_followup, cfg$tox_ok_table, cfg$eff_ok_table, cfg$table_n_max, cfg$target,
    cfg$score_none, cfg$score_tox_only, cfg$score_eff_only, cfg$score_both, cfg$tox_window,
    cfg$eff_window, cfg$accrual_rate, cfg$accrual_type, cfg$time_model, cfg$tox_shape,
    cfg$tox_scale, cfg$eff_shape, cfg$eff_scale)
}

# The routine's arguments for a design under a scenario, as simulate_oc() passes them.
bfe_design_cfg <- function(design, true_tox, true_eff, rho = 0) {
  s <- design$timing
  w <- Dosewright:::et_timing_args(s, true_tox, true_eff)
  tab <- design$tables
  list(true_tox = true_tox, true_eff = true_eff, rho = rho,
       cohort_sizes = rep(as.integer(design$cohort_size), design$n_cohorts),
       start_dose = design$start_dose, lambda_e = design$lambda_1, lambda_d = design$lambda_2,
       eta_e = design$bf_eff_threshold, n_elim_min = design$n_elim_min, n_stop = design$n_stop,
       max_pending_frac = design$max_pending_frac, last_followup = design$last_followup,
       tox_ok_table = tab$tox_ok, eff_ok_table = tab$eff_ok, table_n_max = tab$table_n_max,
       target = design$target_tox, score_none = design$score_none,
       score_tox_only = design$score_tox_only, score_eff_only = design$score_eff_only,
       score_both = design$score_both, tox_window = s$tox_window, eff_window = s$eff_window,
       accrual_rate = s$accrual_rate, accrual_type = s$accrual_type, time_model = s$time_model,
       tox_shape = w$tox_shape, tox_scale = w$tox_scale, eff_shape = w$eff_shape,
       eff_scale = w$eff_scale)
}

expect_bfe_matches_reference <- function(cfg, n_sims, seed) {
  set.seed(seed)
  native <- bfe_native_simulate(cfg, n_sims)
  after <- .Random.seed
  set.seed(seed)
  ref <- bfe_ref_simulate(cfg, n_sims)
  for (nm in setdiff(names(ref), "duration")) {
    expect_identical(native[[nm]], ref[[nm]], label = paste("native", nm))
  }
  if (cfg$rho == 0) {
    expect_identical(native$duration, ref$duration)
  } else {
    expect_equal(native$duration, ref$duration, tolerance = 1e-12)
  }
  expect_identical(after, .Random.seed)
  invisible(list(native = native, ref = ref))
}
