# Reference model of uBOIN, written from the design's rules in plain R: one trial at a time with
# runif(1) wherever the engine draws one uniform, and the OBD selection dose by dose.

# Entry (n, x) of a two-way table with stride N + 1.
ref_ub_cell <- function(table, N, n, x) table[n * (N + 1) + x + 1]

# Posterior mean utility of one dose (counts c of the four outcomes), summed term by term.
ref_ub_utility <- function(c, u, m) {
  s <- 0
  for (k in 1:4) s <- s + (c[k] + m) * u[k]
  s / (sum(c) + 4 * m)
}

ref_ub_round <- function(x) floor(x * 1e10 + 0.5) / 1e10

ref_ub_admissible <- function(c, elim, N, tox_reject, eff_reject) {
  n <- sum(c)
  t <- c[1] + c[3]
  r <- c[3] + c[4]
  n > 0 && !elim && ref_ub_cell(tox_reject, N, n, t) == 0 && ref_ub_cell(eff_reject, N, n, r) == 0
}

# Admissible dose with the largest rounded utility; the first (lowest) wins ties. NA if none.
ref_ub_best <- function(cnt, elim, u, m, N, tox_reject, eff_reject) {
  best <- NA_integer_
  best_u <- -Inf
  for (j in seq_len(nrow(cnt))) {
    if (!ref_ub_admissible(cnt[j, ], elim[j], N, tox_reject, eff_reject)) next
    v <- ref_ub_round(ref_ub_utility(cnt[j, ], u, m))
    if (is.na(best) || v > best_u) {
      best <- j
      best_u <- v
    }
  }
  best
}

# One trial. cfg holds prob (J x 4), n_cohorts, cohort_size, start_dose, n_stage1, n_cap,
# u, m, N, elim, tox_reject, eff_reject, b_e, b_d.
ref_uboin_trial <- function(cfg) {
  prob <- cfg$prob
  J <- nrow(prob)
  N <- cfg$N
  cnt <- matrix(0L, J, 4)
  elim <- rep(FALSE, J)
  stage2 <- FALSE
  used <- 0L
  stop_code <- 0L
  d <- cfg$start_dose
  for (co in seq_len(cfg$n_cohorts)) {
    used <- co
    for (i in seq_len(cfg$cohort_size)) {
      v <- runif(1)
      k <- 4L
      run <- 0
      for (kk in 1:3) {
        run <- run + prob[d, kk]
        if (run > v) {
          k <- kk
          break
        }
      }
      cnt[d, k] <- cnt[d, k] + 1L
    }
    # The decision after the cohort is the package's own rule (R/rules-uboin.R), so that this
    # comparison with the engine also proves next_dose(); the draws and counts stay this model's.
    r <- Dosewright:::uboin_decide(d, cnt, elim, stage2, co == cfg$n_cohorts, list(
      N = N, elim_table = cfg$elim, tox_reject = cfg$tox_reject, eff_reject = cfg$eff_reject,
      b_e = cfg$b_e, b_d = cfg$b_d, n_cap = cfg$n_cap, n_stage1 = cfg$n_stage1, utility = cfg$u,
      prior_count = cfg$m))
    elim <- r$eliminated
    stage2 <- r$stage2
    if (!is.na(r$stop_code)) {
      stop_code <- r$stop_code
      break
    }
    d <- r$next_dose
  }
  list(cnt = cnt, elim = elim, used = used, stage2 = stage2, stop_code = stop_code)
}

# n_sims trials, laid out as the native simulation's result.
ref_uboin_simulate <- function(n_sims, cfg) {
  J <- nrow(cfg$prob)
  out <- list(n_outcome = array(0L, c(n_sims, J, 4)),
              eliminated = matrix(FALSE, n_sims, J), cohorts_used = integer(n_sims),
              stage2 = logical(n_sims), stop_code = integer(n_sims))
  for (i in seq_len(n_sims)) {
    tr <- ref_uboin_trial(cfg)
    out$n_outcome[i, , ] <- tr$cnt
    out$eliminated[i, ] <- tr$elim
    out$cohorts_used[i] <- tr$used
    out$stage2[i] <- tr$stage2
    out$stop_code[i] <- tr$stop_code
  }
  out
}

# The native simulation for a configuration.
native_uboin_simulate <- function(n_sims, cfg) {
  Dosewright:::uboin_simulate_cpp(n_sims, cfg$prob, cfg$n_cohorts, cfg$cohort_size,
                                  cfg$start_dose, cfg$n_stage1, cfg$n_cap, cfg$u, cfg$m, cfg$N,
                                  cfg$elim, cfg$tox_reject, cfg$eff_reject, cfg$b_e, cfg$b_d)
}

# OBD selection of every trial, laid out as the native selection's result.
ref_uboin_select <- function(n_outcome, eliminated, u, m, N, tox_reject, eff_reject) {
  n_tr <- dim(n_outcome)[1]
  J <- dim(n_outcome)[2]
  out <- list(obd = integer(n_tr), utility = matrix(0, n_tr, J),
              admissible = matrix(FALSE, n_tr, J))
  for (i in seq_len(n_tr)) {
    cnt <- matrix(n_outcome[i, , ], J, 4)
    for (j in seq_len(J)) {
      out$utility[i, j] <- ref_ub_utility(cnt[j, ], u, m)
      out$admissible[i, j] <- ref_ub_admissible(cnt[j, ], eliminated[i, j], N, tox_reject,
                                                eff_reject)
    }
    out$obd[i] <- ref_ub_best(cnt, eliminated[i, ], u, m, N, tox_reject, eff_reject)
  }
  out
}
