# Reference model of one backfill trial, transcribed from the design's rules in plain R, and an R
# implementation of the xoshiro256** / SplitMix64 generators so that the model can draw the same
# arrival and outcome uniforms as the native simulation.

# ---- 64-bit words as integer vectors of 64 bits, least significant bit first ----

bf_bits_from_hex <- function(hex) {
  digits <- strtoi(strsplit(hex, "")[[1]], 16L)
  unlist(lapply(rev(digits), function(h) as.integer(intToBits(h))[1:4]))
}

# Two's complement of a whole number between -2^31 and 2^31 - 1, as 64 bits.
bf_bits_from_int <- function(x) {
  low <- as.integer(intToBits(as.integer(x)))
  c(low, rep(if (x < 0) 1L else 0L, 32L))
}

bf_limbs <- function(b) {
  vapply(0:3, function(i) sum(b[16L * i + 1:16] * 2^(0:15)), numeric(1))
}

bf_from_limbs <- function(l) {
  unlist(lapply(l, function(x) as.integer(intToBits(as.integer(x)))[1:16]))
}

bf_carry <- function(r) {
  for (k in 1:3) {
    r[k + 1] <- r[k + 1] + r[k] %/% 65536
    r[k] <- r[k] %% 65536
  }
  r[4] <- r[4] %% 65536
  r
}

bf_add64 <- function(a, b) bf_from_limbs(bf_carry(bf_limbs(a) + bf_limbs(b)))

bf_mul64 <- function(a, b) {
  la <- bf_limbs(a)
  lb <- bf_limbs(b)
  r <- numeric(4)
  for (i in 1:4) for (j in 1:(5 - i)) r[i + j - 1] <- r[i + j - 1] + la[i] * lb[j]
  bf_from_limbs(bf_carry(r))
}

bf_xor64 <- function(a, b) bitwXor(a, b)
bf_shl64 <- function(a, k) c(integer(k), a[1:(64 - k)])
bf_shr64 <- function(a, k) c(a[(k + 1):64], integer(k))
bf_rotl64 <- function(a, k) c(a[(64 - k + 1):64], a[1:(64 - k)])

# xoshiro256** seeded with four SplitMix64 outputs from the 64-bit word x; uniform() gives
# (next >> 11) * 2^-53.
bf_xoshiro <- function(x) {
  golden <- bf_bits_from_hex("9e3779b97f4a7c15")
  c1 <- bf_bits_from_hex("bf58476d1ce4e5b9")
  c2 <- bf_bits_from_hex("94d049bb133111eb")
  s <- vector("list", 4)
  for (i in 1:4) {
    x <- bf_add64(x, golden)
    z <- x
    z <- bf_mul64(bf_xor64(z, bf_shr64(z, 30)), c1)
    z <- bf_mul64(bf_xor64(z, bf_shr64(z, 27)), c2)
    s[[i]] <- bf_xor64(z, bf_shr64(z, 31))
  }
  five <- bf_bits_from_int(5)
  nine <- bf_bits_from_int(9)
  env <- new.env()
  env$s <- s
  env$uniform <- function() {
    s <- env$s
    result <- bf_mul64(bf_rotl64(bf_mul64(s[[2]], five), 7), nine)
    t <- bf_shl64(s[[2]], 17)
    s[[3]] <- bf_xor64(s[[3]], s[[1]])
    s[[4]] <- bf_xor64(s[[4]], s[[2]])
    s[[2]] <- bf_xor64(s[[2]], s[[3]])
    s[[1]] <- bf_xor64(s[[1]], s[[4]])
    s[[3]] <- bf_xor64(s[[3]], t)
    s[[4]] <- bf_rotl64(s[[4]], 45)
    env$s <- s
    sum(result[12:64] * 2^((11:63) - 64))
  }
  env
}

# ---- Sources of random numbers for the model ----

# Live: dose-finding DLT uniforms from runif(1); the arrival generator seeded from the seed's
# integer part, the outcome generator from it XOR 0xd1b54a32d192ed03. Every value is logged.
bf_live_source <- function(seed) {
  x <- bf_bits_from_int(seed)
  arrival <- bf_xoshiro(x)
  outcome <- bf_xoshiro(bf_xor64(x, bf_bits_from_hex("d1b54a32d192ed03")))
  log <- new.env()
  log$de <- log$gap <- log$extra <- numeric(0)
  list(
    de = function() { u <- stats::runif(1); log$de <- c(log$de, u); u },
    gap = function() { u <- arrival$uniform(); log$gap <- c(log$gap, u); u },
    extra = function() { u <- outcome$uniform(); log$extra <- c(log$extra, u); u },
    log = log)
}

# Scripted: three given streams; running out is an error.
bf_scripted_source <- function(de_u, gap_u, extra_u) {
  env <- new.env()
  env$pos <- c(de_u = 0L, gap_u = 0L, extra_u = 0L)
  streams <- list(de_u = de_u, gap_u = gap_u, extra_u = extra_u)
  take <- function(name) {
    k <- env$pos[[name]] + 1L
    if (k > length(streams[[name]])) stop(sprintf("the scripted stream '%s' ran out", name))
    env$pos[[name]] <- k
    streams[[name]][k]
  }
  list(de = function() take("de_u"), gap = function() take("gap_u"),
       extra = function() take("extra_u"), pos = function() unname(env$pos))
}

# ---- The trial ----

# `cfg` holds the routine's design arguments by name (tite_mode ... turn_away), which are also
# the settings the package's rules read. Doses are 1-based here. Returns the patients, the
# trial's scalars, its per-dose tallies, counts of the rules that fired (to check that a
# configuration exercises what it is meant to) and a log of every pass of the dose decision.
bf_model_trial <- function(cfg, src) {
  J <- length(cfg$true_tox)
  W <- cfg$dlt_window
  tite <- cfg$tite_mode == 1

  time_model <- function(p, window, q) {
    if (cfg$dlt_time_dist == 0 && p > 0 && p < 1) {
      k <- log(log(1 - p) / log(1 - (1 - q) * p)) / log(2)
      list(weibull = TRUE, window = window, k = k, lambda = -log(1 - p) / window^k, p = p)
    } else {
      list(weibull = FALSE, window = window, k = 1, lambda = 0, p = p)
    }
  }
  event_time <- function(m, u, entry) {
    if (m$weibull) entry + (-log(1 - u) / m$lambda)^(1 / m$k) else entry + (u / m$p) * m$window
  }
  tox_m <- lapply(cfg$true_tox, time_model, window = W, q = cfg$late_dlt_frac)
  resp_m <- lapply(cfg$true_resp[seq_len(J)], time_model, window = cfg$resp_window,
                   q = cfg$late_resp_frac)

  arrival_gap <- function() {
    if (cfg$accrual_dist == 2) return(1 / cfg$accrual_rate)
    v <- src$gap()
    if (cfg$accrual_dist == 1) 2 * v / cfg$accrual_rate else -log(1 - v) / cfg$accrual_rate
  }

  pt <- list(dose = integer(0), cohort = integer(0), entry = numeric(0), end = numeric(0),
             resp = numeric(0), dlt = logical(0), bf = logical(0))
  events <- c(backfilled = 0, turned_away = 0, jumps = 0, reconcile_changed = 0,
              reconcile_deescalate = 0, reconcile_below = 0, capped = 0, eliminated = 0,
              completed_wait = 0,
              suspended_no_open_dose = 0)

  enroll <- function(dose, entry, u_tox, backfill, cohort) {
    u_resp <- src$extra()
    rho <- cfg$rho
    if (rho != 0) {
      # With |rho| = 1 the response's own normal has weight 0 and is left out.
      w <- sqrt(1 - rho^2)
      z <- qnorm(u_tox) * rho
      if (w != 0) z <- qnorm(u_resp) * w + z
      u_resp <- pnorm(z)
    }
    dlt <- u_tox < cfg$true_tox[dose]
    pt$dose <<- c(pt$dose, dose)
    pt$cohort <<- c(pt$cohort, cohort)
    pt$entry <<- c(pt$entry, entry)
    pt$end <<- c(pt$end, if (dlt) event_time(tox_m[[dose]], u_tox, entry) else entry + W)
    pt$resp <<- c(pt$resp, if (u_resp < cfg$true_resp[dose])
      event_time(resp_m[[dose]], u_resp, entry) else Inf)
    pt$dlt <<- c(pt$dlt, dlt)
    pt$bf <<- c(pt$bf, backfill)
  }

  d <- cfg$start_dose
  t <- 0
  enrolled <- 0
  cohorts_used <- 0L
  stop_code <- 4L
  elim <- rep(FALSE, J)
  n_susp <- 0L
  time_susp <- 0
  turned <- 0L
  decisions <- list()

  # The decision before cohort k (1-based, k >= 2); FALSE when the trial ends. Every decision,
  # elimination, reconciliation and backfill dose comes from the package's own rules
  # (R/rules-backfill.R), so that this comparison with the engine also proves next_dose(); the
  # draws, enrolments and the passing of time while dose finding waits are this model's.
  decide <- function(k) {
    waited <- FALSE
    repeat {
      r <- Dosewright:::backfill_decide(cfg, pt, t, d, pt$cohort == k - 1L, elim)
      decisions[[length(decisions) + 1L]] <<- list(
        t = t, n_patients = length(pt$dose), eliminated_before = elim, action = r$action,
        stop_code = r$stop_code, next_dose = r$next_dose, backfill = r$backfill$dose,
        eliminated = r$eliminated)
      elim <<- r$eliminated
      events[["eliminated"]] <<- events[["eliminated"]] + r$eliminations
      if (r$action == "stop") {
        stop_code <<- r$stop_code
        return(FALSE)
      }
      if (identical(r$wait, "cohort")) {
        events[["completed_wait"]] <<- events[["completed_wait"]] + 1
      }
      rc <- r$reconcile
      if (!is.null(rc)) {
        if (rc$D != r$rule_code) {
          events[["reconcile_changed"]] <<- events[["reconcile_changed"]] + 1
        }
        if (rc$D == 2L && r$rule_code != 2L) {
          events[["reconcile_deescalate"]] <<- events[["reconcile_deescalate"]] + 1
        }
        if (rc$v >= 1 && rc$v < d - 1) {
          events[["reconcile_below"]] <<- events[["reconcile_below"]] + 1
        }
      }
      if (r$action == "move") {
        d <<- r$next_dose
        return(TRUE)
      }
      if (!waited) {
        n_susp <<- n_susp + 1L
        waited <- TRUE
      }
      b <- r$backfill$dose
      if (!is.na(b)) {
        u <- src$extra()
        enroll(b, t, u, TRUE, -1L)
        events[["backfilled"]] <<- events[["backfilled"]] + 1
        g <- arrival_gap()
        t <<- t + g
        time_susp <<- time_susp + g
      } else if (cfg$turn_away == 1) {
        turned <<- turned + 1L
        events[["turned_away"]] <<- events[["turned_away"]] + 1
        g <- arrival_gap()
        t <<- t + g
        time_susp <<- time_susp + g
      } else {
        events[["jumps"]] <<- events[["jumps"]] + 1
        any_resp <- any(pt$resp <= t)
        cand <- c(pt$end[pt$end > t & (any_resp | pt$dose == d)], pt$resp[pt$resp > t])
        if (tite) {
          rt <- bf_ready_time(pt, d, t, cfg$min_followup_frac * W)
          if (rt > t) cand <- c(cand, rt)
        }
        t_next <- min(cand)
        time_susp <<- time_susp + (t_next - t)
        t <<- t_next
      }
      if (is.na(b)) {
        events[["suspended_no_open_dose"]] <<- events[["suspended_no_open_dose"]] + 1
      }
    }
  }

  K <- length(cfg$cohort_sizes)
  for (k in seq_len(K)) {
    if (k > 1 && !decide(k)) break
    cohorts_used <- k
    m <- cfg$cohort_sizes[k]
    if (m <= 0) {
      enrolled <- enrolled + m
      if (enrolled >= cfg$max_n) { stop_code <- 3L; break }
    } else {
      u <- vapply(seq_len(m), function(i) src$de(), 0)
      keep <- m
      last <- FALSE
      if (enrolled + m >= cfg$max_n) {
        stop_code <- 3L
        keep <- min(m, max(0, cfg$max_n - enrolled))
        last <- TRUE
        events[["capped"]] <- events[["capped"]] + 1
        if (keep == 0) break
      }
      for (i in seq_len(keep)) {
        if (i > 1) t <- t + arrival_gap()
        enroll(d, t, u[i], FALSE, k)
      }
      enrolled <- enrolled + keep
      if (last) break
    }
    t <- t + arrival_gap()
  }

  tally <- function(x) vapply(seq_len(J), function(j) sum(x & pt$dose == j), 0L)
  list(patients = pt, cohorts_used = cohorts_used, stop_code = stop_code, n_suspensions = n_susp,
       time_suspended = time_susp, n_turned_away = turned, eliminated = elim,
       n_pts = tally(rep(TRUE, length(pt$dose))), n_tox = tally(pt$dlt), n_bf = tally(pt$bf),
       n_resp = tally(is.finite(pt$resp)),
       duration = max(c(0, pt$end)), events = events, decisions = decisions)
}

# Latest entry plus the required follow-up over the patients at dose d still pending at time t
# (-Inf when none is pending).
bf_ready_time <- function(pt, d, t, offset) {
  pend <- pt$dose == d & pt$end > t
  if (!any(pend)) return(-Inf)
  max(pt$entry[pend]) + offset
}

# Design arguments of the native routines (in call order) for a BOIN design with target 0.3 and
# the given overrides.
bf_cfg <- function(...) {
  over <- list(...)
  target <- if (is.null(over$target)) 0.3 else over$target
  lam <- boin_boundaries(target)
  tabs <- Dosewright:::boin_count_tables(lam[["lambda_e"]], lam[["lambda_d"]], target, 0.95,
                                         200)
  cfg <- list(tite_mode = 1L, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6),
              true_resp = c(0.2, 0.4, 0.5, 0.5, 0.5), cohort_sizes = rep(3L, 10),
              start_dose = 1L, n_earlystop = 100L, earlystop_regardless = FALSE,
              extrasafe = FALSE, target = target, cutoff_eli = 0.95, offset = 0.05,
              b_e = tabs$b_e, b_d = tabs$b_d, b_elim = tabs$b_elim, max_n = 1000L,
              lambda_e = lam[["lambda_e"]], lambda_d = lam[["lambda_d"]],
              max_pending_frac = 0.5, min_completed = 0L, min_followup_frac = 0.5,
              dlt_window = 3, accrual_dist = 0L, accrual_rate = 1, dlt_time_dist = 0L,
              late_dlt_frac = 0.5, resp_window = 3, late_resp_frac = 0.5, rho = 0,
              bf_cap = 12L, bf_lowest = 0L, reconcile_lowest = 0L, turn_away = 0L)
  cfg[names(over)] <- over
  cfg
}

bf_simulate <- function(cfg, n_sims, seed) {
  do.call(Dosewright:::backfill_simulate_cpp, c(list(n_sims = n_sims), cfg, list(seed = seed)))
}

bf_replay <- function(cfg, de_u, gap_u, extra_u) {
  do.call(Dosewright:::backfill_replay_cpp,
          c(list(de_u = de_u, gap_u = gap_u, extra_u = extra_u), cfg))
}

# What the trial team knows at the time of a logged decision: the first `P` patients, with the
# DLTs and responses observed by time `t` (NA for none yet).
bf_known_at <- function(pt, P, t) {
  i <- seq_len(P)
  list(dose = pt$dose[i], entry = pt$entry[i], backfill = pt$bf[i],
       dlt_time = ifelse(pt$dlt[i] & pt$end[i] <= t, pt$end[i], NA),
       resp_time = ifelse(pt$resp[i] <= t, pt$resp[i], NA))
}
