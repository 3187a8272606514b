# Reference model of TITE combination BOIN12 in plain R: one trial over a grid of two drugs in
# continuous time (arrival gaps, outcome times, suspension of accrual, runif(1) wherever the
# engine draws a uniform; the arrival gap, the patient and the waiting rule are TITE-BOIN12's
# model of helper-tite_boin12.R), with what is known of each combination at a decision computed
# from the patient records. The decision itself is the package's own R code, which next_dose()
# calls too: the posterior admissible set over the grid (tite_cb12_admissible) and combination
# BOIN12's next-combination rule (cb12_next_combination); with cfg$design set, each decision goes
# through next_dose()'s whole path instead (tite_cb12_decide). `cfg` holds the simulation
# routine's arguments by name, grid vectors flat (drug A fastest), and the grid extents A and B.

# Situations the model met, so that tests can check that their configurations reach them.
tcb12_ref_hits <- new.env()
tcb12_hit <- function(what) assign(what, TRUE, envir = tcb12_ref_hits)
tcb12_reset_hits <- function() rm(list = ls(tcb12_ref_hits), envir = tcb12_ref_hits)

# What is known of each of AB combinations at time `now`: patients, patients fully assessed, DLT
# and response outcomes known with and without event, and the followed shares of the pending
# ones, added in enrolment order.
tcb12_ref_followup <- function(pts, now, AB, tox_window, eff_window) {
  out <- list(n = integer(AB), followed = integer(AB), tox_events = integer(AB),
              tox_none = integer(AB), tox_pending = numeric(AB), eff_events = integer(AB),
              eff_none = integer(AB), eff_pending = numeric(AB))
  for (i in seq_along(pts$dose)) {
    d <- pts$dose[i]
    out$n[d] <- out$n[d] + 1L
    kt <- now >= pts$tox_time[i]
    ke <- now >= pts$eff_time[i]
    if (kt) {
      if (pts$tox[i]) out$tox_events[d] <- out$tox_events[d] + 1L else
        out$tox_none[d] <- out$tox_none[d] + 1L
    } else {
      out$tox_pending[d] <- out$tox_pending[d] + (now - pts$entry[i]) / tox_window
    }
    if (ke) {
      if (pts$eff[i]) out$eff_events[d] <- out$eff_events[d] + 1L else
        out$eff_none[d] <- out$eff_none[d] + 1L
    } else {
      out$eff_pending[d] <- out$eff_pending[d] + (now - pts$entry[i]) / eff_window
    }
    if (kt && ke) out$followed[d] <- out$followed[d] + 1L
  }
  out
}

tcb12_rules <- function(cfg) {
  list(A = cfg$A, B = cfg$B, lambda_e = cfg$lambda_e, lambda_d = cfg$lambda_d,
       n_hold = cfg$n_hold, n_earlystop = cfg$n_earlystop,
       earlystop_regardless = cfg$earlystop_regardless, random_tiebreak = cfg$random_tiebreak,
       strict_stop = cfg$strict_stop)
}

# One trial.
tcb12_ref_trial <- function(cfg) {
  A <- cfg$A
  AB <- A * cfg$B
  K <- length(cfg$cohort_sizes)
  pts <- list(dose = integer(0), entry = numeric(0), tox_time = numeric(0),
              eff_time = numeric(0), tox = logical(0), eff = logical(0))
  n <- integer(AB)
  now <- 0
  e <- cfg$start_a + A * (cfg$start_b - 1L)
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
      p <- tb12_ref_patient(cfg, e, arr[i])
      for (nm in names(pts)) pts[[nm]] <- c(pts[[nm]], p[[nm]])
    }
    n[e] <- n[e] + m
    now <- if (k == K) max(arr[m], pts$tox_time, pts$eff_time) else nxt_arrival
    later <- now
    now <- tb12_ref_wait(pts, e, cfg$min_followed_frac, now)
    if (now > later) tcb12_hit("waited")
    if (!is.null(cfg$design)) {
      r <- Dosewright:::tite_cb12_decide(cfg$design, now, e, pts$dose, pts$entry, pts$tox_time,
                                         pts$tox, pts$eff_time, pts$eff)
      tcb12_hit(r$branch)
      if (isTRUE(r$drawn)) tcb12_hit("draw")
      # After the last cohort next_dose() notes the sample size; the trial keeps the rule's own
      # answer.
      nc <- if (is.null(r$rule)) r$next_dose else r$rule$next_dose
      nd <- if (anyNA(nc)) NA_integer_ else nc[1] + A * (nc[2] - 1L)
      stp <- r$stop_code
    } else {
      fu <- tcb12_ref_followup(pts, now, AB, cfg$tox_window, cfg$eff_window)
      if (any(fu$n > fu$followed)) tcb12_hit("pending")
      im <- tb12_ref_interim(pts, now, AB, cfg$tox_window, cfg$eff_window, cfg)
      adm <- Dosewright:::tite_cb12_admissible(fu, A, cfg$B, cfg)
      if (adm$too_toxic[1]) tcb12_hit("(1, 1) too toxic")
      if (any(adm$eliminated & !adm$too_toxic)) tcb12_hit("elimination spread")
      if (any(!adm$eliminated & !adm$admissible)) tcb12_hit("futile")
      if (!any(adm$admissible)) {
        nd <- NA_integer_
        stp <- 0L
        tcb12_hit("no admissible combination")
      } else {
        rate <- if (cfg$pending_as_none != 0) fu$tox_events[e] / n[e] else im$pi_tox[e]
        if (cfg$pending_as_none != 0 && fu$tox_events[e] / n[e] != im$pi_tox[e]) {
          tcb12_hit("rate: pending as none")
        }
        res <- Dosewright:::cb12_next_combination(tcb12_rules(cfg), e, n, rate, adm$admissible,
                                                  im$desirability)
        tcb12_hit(res$branch)
        if (res$drawn) tcb12_hit(if (cfg$random_tiebreak == 1) "draw: random" else "draw: sums")
        nd <- res$next_combo
        stp <- res$stop_code
      }
    }
    if (!is.na(stp)) {
      stop_code <- as.integer(stp)
      break
    }
    e <- nd
  }
  duration <- if (stop_code %in% c(0L, 3L)) now else max(now, pts$tox_time, pts$eff_time)
  tcb12_hit(paste0("stop", stop_code))
  count <- function(x) tabulate(pts$dose[x], AB)
  list(n = n, x_t = count(pts$tox), x_e = count(pts$eff), x_te = count(pts$tox & pts$eff),
       cohorts = cohorts, stop_code = stop_code, duration = duration)
}

# n_sims trials in the shape of the native result.
tcb12_ref_simulate <- function(cfg, n_sims) {
  AB <- cfg$A * cfg$B
  arr <- function() array(0L, c(n_sims, cfg$A, cfg$B))
  out <- list(n_pts = arr(), n_tox = arr(), n_resp = arr(), n_tox_resp = arr(),
              cohorts_used = integer(n_sims), stop_code = integer(n_sims),
              duration = numeric(n_sims))
  for (s in seq_len(n_sims)) {
    r <- tcb12_ref_trial(cfg)
    idx <- s + n_sims * (seq_len(AB) - 1L)
    out$n_pts[idx] <- r$n
    out$n_tox[idx] <- r$x_t
    out$n_resp[idx] <- r$x_e
    out$n_tox_resp[idx] <- r$x_te
    out$cohorts_used[s] <- r$cohorts
    out$stop_code[s] <- r$stop_code
    out$duration[s] <- r$duration
  }
  out
}

tcb12_native_simulate <- function(cfg, n_sims) {
  Dosewright:::tite_comb_boin12_simulate_cpp(
    n_sims, cfg$true_tox, cfg$true_eff, cfg$true_eff_no_tox, cfg$true_eff_tox,
    cfg$outcome_model, cfg$rho, cfg$A, cfg$B, cfg$cohort_sizes, cfg$start_a, cfg$start_b,
    cfg$n_earlystop, cfg$earlystop_regardless, cfg$n_hold, cfg$random_tiebreak,
    cfg$strict_stop, cfg$lambda_e, cfg$lambda_d, cfg$u00, cfg$u11, cfg$prior_a, cfg$prior_b,
    cfg$utility_bench, cfg$phi_t, cfg$phi_e, cfg$cutoff_t, cfg$lowest_cutoff_t, cfg$cutoff_e,
    cfg$impute_method, cfg$pending_as_none, cfg$tox_window, cfg$eff_window, cfg$accrual_rate,
    cfg$accrual_type, cfg$time_model, cfg$tox_shape, cfg$tox_scale, cfg$eff_shape,
    cfg$eff_scale, cfg$min_followed_frac)
}

# A configuration of the simulation routine, with overrides: a 2 x 3 grid, five cohorts of 3.
# Matrices given as overrides are flattened; A and B follow true_tox.
tcb12_cfg <- function(...) {
  cfg <- list(true_tox = rbind(c(0.05, 0.10, 0.20), c(0.10, 0.25, 0.45)),
              true_eff = rbind(c(0.10, 0.30, 0.40), c(0.25, 0.45, 0.50)),
              true_eff_no_tox = NULL, true_eff_tox = NULL, outcome_model = 0L, rho = 0,
              cohort_sizes = rep(3L, 5), start_a = 1L, start_b = 1L, n_earlystop = 100L,
              earlystop_regardless = FALSE, n_hold = 6L, random_tiebreak = 0L, strict_stop = 0L,
              lambda_e = 0.236, lambda_d = 0.359, u00 = 40, u11 = 60, prior_a = 1, prior_b = 1,
              utility_bench = 0.45, phi_t = 0.3, phi_e = 0.2, cutoff_t = 0.95,
              lowest_cutoff_t = 0.95, cutoff_e = 0.9, impute_method = 0L, pending_as_none = 0L,
              tox_window = 3, eff_window = 6, accrual_rate = 1, accrual_type = 1L,
              time_model = 1L, tox_shape = numeric(0), tox_scale = numeric(0),
              eff_shape = numeric(0), eff_scale = numeric(0), min_followed_frac = 0)
  over <- list(...)
  cfg[names(over)] <- over
  tt <- as.matrix(cfg$true_tox)
  cfg$A <- nrow(tt)
  cfg$B <- ncol(tt)
  if (is.null(cfg$true_eff_no_tox)) cfg$true_eff_no_tox <- cfg$true_eff
  if (is.null(cfg$true_eff_tox)) cfg$true_eff_tox <- cfg$true_eff
  for (nm in c("true_tox", "true_eff", "true_eff_no_tox", "true_eff_tox", "tox_shape",
               "tox_scale", "eff_shape", "eff_scale")) {
    cfg[[nm]] <- as.vector(cfg[[nm]])
  }
  cfg
}

# The routine's arguments for a design under a scenario, as simulate_oc() passes them; the design
# rides along so that the model decides through next_dose()'s path.
tcb12_design_cfg <- function(design, true_tox, true_eff = NULL, rho = 0, true_eff_tox = NULL,
                             true_eff_no_tox = NULL) {
  sc <- Dosewright:::tite_cb12_scenario(design, true_tox, true_eff, rho, true_eff_tox,
                                        true_eff_no_tox)
  s <- design$timing
  w <- Dosewright:::et_timing_args(s, sc$true_tox, sc$marginal)
  a <- Dosewright:::tite_cb12_native_args(design)
  c(list(true_tox = sc$true_tox, true_eff = sc$marginal, true_eff_no_tox = sc$true_eff_no_tox,
         true_eff_tox = sc$true_eff_tox, outcome_model = if (sc$conditional) 1L else 0L,
         rho = sc$rho, A = design$n_dose_a, B = design$n_dose_b,
         cohort_sizes = rep(as.integer(design$cohort_size), design$n_cohorts),
         tox_window = s$tox_window, eff_window = s$eff_window, accrual_rate = s$accrual_rate,
         accrual_type = s$accrual_type, time_model = s$time_model, tox_shape = w$tox_shape,
         tox_scale = w$tox_scale, eff_shape = w$eff_shape, eff_scale = w$eff_scale,
         min_followed_frac = s$min_followed_frac, design = design),
    a[c("start_a", "start_b", "n_earlystop", "earlystop_regardless", "n_hold",
        "random_tiebreak", "strict_stop", "lambda_e", "lambda_d", "u00", "u11", "prior_a",
        "prior_b", "utility_bench", "phi_t", "phi_e", "cutoff_t", "lowest_cutoff_t", "cutoff_e",
        "impute_method", "pending_as_none")])
}

# Native and reference under one seed: identical results (durations to the last bit unless the
# copula's normal distribution function of R and of the engine may differ in the last bits) and
# the same number of uniforms drawn.
expect_tcb12_matches_reference <- function(cfg, n_sims, seed, label = NULL) {
  set.seed(seed)
  native <- tcb12_native_simulate(cfg, n_sims)
  after <- .Random.seed
  set.seed(seed)
  ref <- tcb12_ref_simulate(cfg, n_sims)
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
