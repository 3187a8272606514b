# Reference model of BOIN-ETC: one trial and the OBDC selection, in plain R from the design's
# rules. The patients' outcomes are drawn here (runif(1) wherever the trial draws one uniform); the
# decisions along a path and the choice of the next subtrial come from the package's single-trial
# rules (R/rules-boin_etc.R), which next_dose() applies to a real trial. Each branch taken is noted
# in `etc_ref_hits`, so that tests can check that their configurations reach every branch.

etc_ref_hits <- new.env()
etc_ref_hit <- function(what) assign(what, TRUE, envir = etc_ref_hits)
etc_ref_reset_hits <- function() rm(list = ls(etc_ref_hits), envir = etc_ref_hits)

# One patient's toxicity and response at flat cell k: u_T, then u_E, whatever the model.
etc_ref_patient <- function(cfg, k) {
  u_t <- runif(1)
  u_e <- runif(1)
  tox <- u_t < cfg$true_tox[k]
  if (cfg$outcome_model == 1) {
    p <- if (tox) cfg$true_eff_tox[k] else cfg$true_eff_no_tox[k]
    return(c(tox, u_e < p))
  }
  if (cfg$rho != 0) u_e <- pnorm(cfg$rho * qnorm(u_t) + sqrt(1 - cfg$rho^2) * qnorm(u_e))
  c(tox, u_e < cfg$true_eff[k])
}

# One trial; cfg holds the routine's arguments by name.
etc_ref_trial <- function(cfg) {
  A <- cfg$n_dose_a
  B <- cfg$n_dose_b
  t <- cfg$table_n_max + 1
  K <- length(cfg$cohort_sizes)
  n <- tox <- resp <- both <- excl <- integer(A * B)
  counter <- 0L
  # One subtrial from position `start`: its result cell (NA for none) and whether the trial's
  # cohorts ran out.
  run_subtrial <- function(sub, start) {
    path <- Dosewright:::etc_path(A, B, sub)
    lex <- logical(length(path))
    m <- start
    repeat {
      k <- path[m]
      for (p in seq_len(cfg$cohort_sizes[counter + 1L])) {
        o <- etc_ref_patient(cfg, k)
        n[k] <<- n[k] + 1L
        tox[k] <<- tox[k] + o[1]
        resp[k] <<- resp[k] + o[2]
        both[k] <<- both[k] + (o[1] && o[2])
      }
      counter <<- counter + 1L
      acceptable <- cfg$tox_ok_table[n[k] * t + tox[k] + 1] != 0
      code <- cfg$decision_table[((n[k] - 1) * t + tox[k]) * t + resp[k] + 1]
      step <- Dosewright:::etc_after_cohort(m, n[path], resp[path], lex, code, acceptable,
                                            cfg$n_stop, cfg$etc_neighbour_variant)
      etc_ref_hit(step$how)
      lex <- step$excl
      excl[path[lex]] <<- 1L
      if (step$ended && is.na(step$result)) {
        return(list(r = NA_integer_, exhausted = counter >= K))
      }
      if (counter >= K) {
        etc_ref_hit("budget")
        return(list(r = path[step$m], exhausted = TRUE))
      }
      if (step$ended) return(list(r = path[step$m], exhausted = FALSE))
      m <- step$m
    }
  }
  sub <- list(kind = "L", j = 0L)
  res <- run_subtrial(sub, 1L)
  n_sub <- 1L
  stop_code <- if (is.na(res$r)) 0L else if (res$exhausted) 2L else NA_integer_
  while (is.na(stop_code)) {
    nx <- Dosewright:::etc_next_subtrial(A, B, cfg$etc_partition, cfg$etc_same_column, sub,
                                         res$r)
    if (!is.na(nx$stop)) {
      stop_code <- nx$stop
      break
    }
    etc_ref_hit(if (nx$start > 1L) "row_start_later" else paste0("next_", nx$sub$kind))
    if (is.na(res$r)) etc_ref_hit("later_subtrial_failed")
    sub <- nx$sub
    res <- run_subtrial(sub, nx$start)
    n_sub <- n_sub + 1L
    if (res$exhausted) stop_code <- 2L
  }
  list(n = n, tox = tox, resp = resp, both = both, excl = excl, cohorts = counter,
       n_sub = n_sub, stop_code = stop_code)
}

# n_sims reference trials in one stream, in the shape of the native result.
etc_ref_simulate <- function(cfg, n_sims) {
  AB <- cfg$n_dose_a * cfg$n_dose_b
  d <- c(n_sims, cfg$n_dose_a, cfg$n_dose_b)
  mats <- replicate(5, matrix(0L, n_sims, AB), simplify = FALSE)
  cohorts <- n_sub <- stop_code <- integer(n_sims)
  for (i in seq_len(n_sims)) {
    r <- etc_ref_trial(cfg)
    mats[[1]][i, ] <- r$n
    mats[[2]][i, ] <- r$tox
    mats[[3]][i, ] <- r$resp
    mats[[4]][i, ] <- r$both
    mats[[5]][i, ] <- r$excl
    cohorts[i] <- r$cohorts
    n_sub[i] <- r$n_sub
    stop_code[i] <- r$stop_code
  }
  arr <- lapply(mats, function(m) array(m, d))
  list(n_pts = arr[[1]], n_tox = arr[[2]], n_resp = arr[[3]], n_tox_resp = arr[[4]],
       excluded = arr[[5]], cohorts_used = cohorts, n_subtrials = n_sub, stop_code = stop_code)
}

etc_native_simulate <- function(cfg, n_sims) {
  Dosewright:::boin_etc_simulate_cpp(
    n_sims, cfg$true_tox, cfg$true_eff, cfg$true_eff_no_tox, cfg$true_eff_tox,
    cfg$outcome_model, cfg$rho, cfg$n_dose_a, cfg$n_dose_b, cfg$cohort_sizes, cfg$etc_partition,
    cfg$etc_same_column, cfg$etc_neighbour_variant, cfg$n_stop, cfg$table_n_max,
    cfg$decision_table, cfg$tox_ok_table)
}

# OBDC of one trial from its counts, exclusions and fitted toxicity (vectors over the A * B cells,
# drug A fastest): list(choice = flat cell or NA, reason, mtd_col (NA for none), tied, utility).
etc_ref_select_one <- function(n, x_t, x_rnt, x_tr, excluded, tox_est, stopped, A, B, target,
                               u00, u11, prior_a, prior_b) {
  AB <- A * B
  out <- list(choice = NA_integer_, reason = 1L, mtd_col = rep(NA_integer_, A),
              tied = logical(AB), utility = rep(NA_real_, AB))
  if (stopped) return(out)
  a_of <- (seq_len(AB) - 1L) %% A + 1L
  b_of <- (seq_len(AB) - 1L) %/% A + 1L
  for (a in seq_len(A)) {
    dist <- abs(tox_est[a_of == a] - target)
    out$mtd_col[a] <- max(which(dist <= min(dist) + 1e-8))
  }
  treated <- n != 0
  S <- ((n - x_t - x_rnt) * u00 + 100 * x_rnt + x_tr * u11) / 100
  out$utility[treated] <- ((S + prior_a) * 100 / (n + prior_a + prior_b))[treated]
  adm <- treated & excluded == 0 & b_of <= out$mtd_col[a_of]
  out$reason <- 2L
  if (!any(adm)) return(out)
  H <- max(out$utility[adm])
  out$tied <- adm & out$utility >= H - 1e-6
  ties <- which(out$tied)
  sums <- a_of[ties] + b_of[ties]
  out$choice <- ties[which(sums == min(sums))[1]]
  out$reason <- 0L
  out
}
