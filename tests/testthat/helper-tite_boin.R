# Reference model of TITE-BOIN trials, written in plain R from the design's rules: patients arrive
# one inter-arrival time apart (drawn from a xoshiro256** generator seeded by SplitMix64), each
# cohort's DLT outcomes take one runif(1) per patient, and the dose decision before every cohort
# but the first looks at what is known at that moment, suspending accrual when it must wait.

# ---- 64-bit unsigned arithmetic on bit vectors (64 integers 0/1, least significant first) ----

tite_ref_bits_from_hex <- function(hex) {
  digits <- rev(strsplit(hex, "")[[1]])
  unlist(lapply(digits, function(h) {
    v <- strtoi(h, 16L)
    as.integer(c(v %% 2, (v %/% 2) %% 2, (v %/% 4) %% 2, (v %/% 8) %% 2))
  }))
}

# A whole number (|x| < 2^53) as the 64 bits of its two's complement.
tite_ref_bits_from_int <- function(x) {
  neg <- x < 0
  v <- if (neg) -x - 1 else x
  bits <- integer(64)
  for (i in 1:64) {
    bits[i] <- as.integer(v %% 2)
    v <- v %/% 2
  }
  if (neg) bits <- 1L - bits
  bits
}

tite_ref_limbs <- function(b) vapply(0:3, function(k) sum(b[16 * k + 1:16] * 2^(0:15)), 0)

tite_ref_from_limbs <- function(l) {
  unlist(lapply(l, function(v) {
    out <- integer(16)
    for (i in 1:16) {
      out[i] <- as.integer(v %% 2)
      v <- v %/% 2
    }
    out
  }))
}

tite_ref_add <- function(a, b) {
  la <- tite_ref_limbs(a)
  lb <- tite_ref_limbs(b)
  r <- numeric(4)
  carry <- 0
  for (k in 1:4) {
    s <- la[k] + lb[k] + carry
    r[k] <- s %% 65536
    carry <- s %/% 65536
  }
  tite_ref_from_limbs(r)
}

# Product modulo 2^64, schoolbook on 16-bit limbs (every partial sum is exact in a double).
tite_ref_mul <- function(a, b) {
  la <- tite_ref_limbs(a)
  lb <- tite_ref_limbs(b)
  r <- numeric(4)
  carry <- 0
  for (k in 0:3) {
    s <- carry
    for (i in 0:k) s <- s + la[i + 1] * lb[k - i + 1]
    r[k + 1] <- s %% 65536
    carry <- s %/% 65536
  }
  tite_ref_from_limbs(r)
}

tite_ref_xor <- function(a, b) bitwXor(a, b)
tite_ref_shl <- function(a, k) c(integer(k), a[1:(64 - k)])
tite_ref_shr <- function(a, k) c(a[(k + 1):64], integer(k))
tite_ref_rotl <- function(a, k) c(a[(64 - k + 1):64], a[1:(64 - k)])

# The arrival generator: xoshiro256** whose four state words are four successive SplitMix64
# outputs started from the seed; uniforms are (output >> 11) * 2^-53.
tite_ref_generator <- function(seed) {
  golden <- tite_ref_bits_from_hex("9e3779b97f4a7c15")
  m1 <- tite_ref_bits_from_hex("bf58476d1ce4e5b9")
  m2 <- tite_ref_bits_from_hex("94d049bb133111eb")
  x <- tite_ref_bits_from_int(seed)
  s <- vector("list", 4)
  for (i in 1:4) {
    x <- tite_ref_add(x, golden)
    z <- x
    z <- tite_ref_mul(tite_ref_xor(z, tite_ref_shr(z, 30)), m1)
    z <- tite_ref_mul(tite_ref_xor(z, tite_ref_shr(z, 27)), m2)
    s[[i]] <- tite_ref_xor(z, tite_ref_shr(z, 31))
  }
  five <- tite_ref_bits_from_int(5)
  nine <- tite_ref_bits_from_int(9)
  env <- new.env()
  env$s <- s
  env$draws <- 0L
  env$uniform <- function() {
    s <- env$s
    result <- tite_ref_mul(tite_ref_rotl(tite_ref_mul(s[[2]], five), 7), nine)
    t <- tite_ref_shl(s[[2]], 17)
    s[[3]] <- tite_ref_xor(s[[3]], s[[1]])
    s[[4]] <- tite_ref_xor(s[[4]], s[[2]])
    s[[2]] <- tite_ref_xor(s[[2]], s[[3]])
    s[[1]] <- tite_ref_xor(s[[1]], s[[4]])
    s[[3]] <- tite_ref_xor(s[[3]], t)
    s[[4]] <- tite_ref_rotl(s[[4]], 45)
    env$s <- s
    env$draws <- env$draws + 1L
    sum(result[12:64] * 2^(0:52)) * 2^-53
  }
  env
}

# ---- The TITE decision rule ----

# Decision with n patients at the dose, y DLTs seen, c pending patients whose follow-up totals S
# windows; l_e and l_d are the table entries for n. 0 escalate, 1 stay, 2 de-escalate, 3 suspend.
tite_ref_rule <- function(n, y, c, S, met, l_e, l_d, rule, target, lambda_e, lambda_d,
                          max_pending_frac, min_completed) {
  if (c == 0) {
    if (y <= l_e) return(0L)
    if (y >= l_d) return(2L)
    return(1L)
  }
  done <- n - c
  if (rule == 0) {
    p <- (y + target / 2) / (done + 1)
    r <- (1 - p) / p
    if (y / n < target - 1e-12) {
      lo <- -Inf
      hi <- c - (lambda_e * n - y) * r
    } else {
      hi <- Inf
      lo <- c - (lambda_d * n - y) * r
    }
    A <- 0
    X <- c
    S2 <- S
  } else {
    hi <- y / lambda_e
    lo <- if (y > 0) y / lambda_d else -Inf
    A <- done
    X <- n
    S2 <- S + done
  }
  wait <- if (!met || done < min_completed) 3L else 0L
  if (X <= lo) return(2L)
  if (c / n > max_pending_frac) return(3L)
  if (A >= hi || (X > hi && S2 >= hi)) return(wait)
  if (A < lo && S2 <= lo) return(2L)
  1L
}

# ---- One trial, and many ----

tite_ref_trial <- function(a, gen) {
  J <- length(a$true_tox)
  L <- length(a$b_e)
  W <- a$dlt_window
  entry <- function(tab, n) tab[min(n, L)]
  gap <- function() {
    if (a$accrual_dist == 2) return(1 / a$accrual_rate)
    v <- gen$uniform()
    if (a$accrual_dist == 1) 2 * v / a$accrual_rate else -log(1 - v) / a$accrual_rate
  }
  dlt_time <- function(p, u) {
    if (a$dlt_time_dist == 0 && p > 0 && p < 1) {
      q <- a$late_dlt_frac
      k <- log(log(1 - p) / log(1 - (1 - q) * p)) / log(2)
      lam <- -log(1 - p) / W^k
      (-log(1 - u) / lam)^(1 / k)
    } else {
      (u / p) * W
    }
  }

  s <- new.env()
  s$n <- integer(J)
  s$y_final <- integer(J)
  s$elim <- rep(FALSE, J)
  s$dose <- integer(0)
  s$arr <- numeric(0)
  s$end <- numeric(0)
  s$dlt <- logical(0)
  s$d <- a$start_dose
  s$t <- 0
  s$stop <- 4L
  s$n_susp <- 0L
  s$t_susp <- 0

  # The decision before a cohort; FALSE when the trial ends.
  decide <- function() {
    waited <- FALSE
    repeat {
      d <- s$d
      t <- s$t
      y_obs <- vapply(seq_len(J), function(j) sum(s$dlt & s$end <= t & s$dose == j), 0L)
      pend <- which(s$dose == d & s$end > t)
      c <- length(pend)
      S <- 0
      for (i in pend) {
        if (a$weighted_followup) {
          w <- a$followup_weights
          x <- 3 * (t - s$arr[i]) / W
          g <- pmin(1, pmax(0, x - 0:2))
          S <- S + (w[1] * g[1] + w[2] * g[2] + w[3] * g[3])
        } else {
          S <- S + (t - s$arr[i]) / W
        }
      }
      ready <- if (c > 0) max(s$arr[pend] + a$min_followup_frac * W) else -Inf

      n <- s$n[d]
      y <- y_obs[d]
      e <- entry(a$b_elim, n)
      if (e > 0 && y >= e) {
        s$elim[d:J] <- TRUE
        if (d == 1) {
          s$stop <- 0L
          return(FALSE)
        }
      } else if (e > 0 && d == 1 && a$extrasafe && s$n[1] >= 3) {
        if (1 - pbeta(a$target, y_obs[1] + 1, s$n[1] - y_obs[1] + 1) >
            a$cutoff_eli - a$offset) {
          s$stop <- 1L
          return(FALSE)
        }
      }
      for (j in seq_len(J)) {
        if (s$n[j] > 0) {
          ej <- entry(a$b_elim, s$n[j])
          if (ej > 0 && ej <= y_obs[j]) {
            s$elim[j:J] <- TRUE
            break
          }
        }
      }
      if (s$elim[1]) {
        s$stop <- 0L
        return(FALSE)
      }
      if (s$elim[d]) {
        if (n >= a$n_earlystop && a$earlystop_regardless) {
          s$stop <- 2L
          return(FALSE)
        }
        s$d <- min(which(s$elim)) - 1L
        return(TRUE)
      }
      D <- tite_ref_rule(n, y, c, S, t >= ready, entry(a$b_e, n), entry(a$b_d, n),
                         a$tite_rule, a$target, a$lambda_e, a$lambda_d, a$max_pending_frac,
                         a$min_completed)
      if (n >= a$n_earlystop) {
        if (a$earlystop_regardless || D == 1 || (D == 2 && d == 1) ||
            (D == 0 && (d == J || s$elim[d + 1]))) {
          s$stop <- 2L
          return(FALSE)
        }
      }
      if (D == 0) {
        if (d < J && !s$elim[d + 1]) s$d <- d + 1L
        return(TRUE)
      }
      if (D == 1) return(TRUE)
      if (D == 2) {
        if (d > 1) s$d <- d - 1L
        return(TRUE)
      }
      # Suspend accrual until the next pending patient completes or the follow-up requirement is
      # met, then decide again.
      t_next <- min(s$end[s$dose == d & s$end > t])
      if (ready > t) t_next <- min(t_next, ready)
      if (!waited) {
        s$n_susp <- s$n_susp + 1L
        waited <- TRUE
      }
      s$t_susp <- s$t_susp + (t_next - t)
      s$t <- t_next
    }
  }

  enrol <- function(u) {
    for (k in seq_along(u)) {
      if (k > 1) s$t <- s$t + gap()
      d <- s$d
      p <- a$true_tox[d]
      tox <- u[k] < p
      s$dose <- c(s$dose, d)
      s$arr <- c(s$arr, s$t)
      s$end <- c(s$end, if (tox) s$t + dlt_time(p, u[k]) else s$t + W)
      s$dlt <- c(s$dlt, tox)
      s$n[d] <- s$n[d] + 1L
      if (tox) s$y_final[d] <- s$y_final[d] + 1L
    }
  }

  enrolled <- 0
  cohorts <- 0L
  for (ci in seq_along(a$cohort_sizes)) {
    m <- a$cohort_sizes[ci]
    if (ci > 1 && !decide()) break
    cohorts <- ci
    u <- numeric(m)
    for (k in seq_len(m)) u[k] <- runif(1)
    if (enrolled + m >= a$max_n) {
      s$stop <- 3L
      keep <- min(max(a$max_n - enrolled, 0), m)
      enrol(u[seq_len(keep)])
      break
    }
    enrol(u)
    enrolled <- enrolled + m
    s$t <- s$t + gap()
  }
  list(n_pts = s$n, n_tox = s$y_final, eliminated = s$elim, cohorts_used = cohorts,
       stop_code = s$stop, duration = if (length(s$end)) max(s$end) else 0,
       n_suspensions = s$n_susp, time_suspended = s$t_susp)
}

# n_sims trials with one arrival generator, results in the layout of the native routine.
tite_ref_simulate <- function(a) {
  gen <- tite_ref_generator(trunc(a$accrual_seed))
  J <- length(a$true_tox)
  N <- a$n_sims
  out <- list(n_pts = matrix(0L, N, J), n_tox = matrix(0L, N, J),
              eliminated = matrix(FALSE, N, J), cohorts_used = integer(N),
              stop_code = integer(N), duration = numeric(N), n_suspensions = integer(N),
              time_suspended = numeric(N))
  for (i in seq_len(N)) {
    r <- tite_ref_trial(a, gen)
    out$n_pts[i, ] <- r$n_pts
    out$n_tox[i, ] <- r$n_tox
    out$eliminated[i, ] <- r$eliminated
    out$cohorts_used[i] <- r$cohorts_used
    out$stop_code[i] <- r$stop_code
    out$duration[i] <- r$duration
    out$n_suspensions[i] <- r$n_suspensions
    out$time_suspended[i] <- r$time_suspended
  }
  attr(out, "arrival_draws") <- gen$draws
  out
}

# The native routine on the same argument list.
tite_native_simulate <- function(a) {
  Dosewright:::tite_boin_simulate_cpp(
    a$n_sims, a$true_tox, a$cohort_sizes, a$start_dose, a$n_earlystop,
    a$earlystop_regardless, a$extrasafe, a$target, a$cutoff_eli, a$offset, a$b_e, a$b_d,
    a$b_elim, a$max_n, a$tite_rule, a$lambda_e, a$lambda_d, a$max_pending_frac,
    a$min_completed, a$min_followup_frac, a$dlt_window, a$accrual_dist, a$accrual_rate,
    a$dlt_time_dist, a$late_dlt_frac, a$weighted_followup, a$followup_weights, a$accrual_seed)
}

# Arguments of a standard configuration (target 0.3, five doses, cohorts of 3), with changes.
tite_ref_args <- function(...) {
  lam <- Dosewright::boin_boundaries(0.3)
  n_max <- 30
  k <- seq_len(n_max)
  b_elim <- vapply(k, function(m) {
    if (m < 3) return(0L)
    hit <- which(1 - pbeta(0.3, 0:m + 1, m - 0:m + 1) > 0.95)
    if (length(hit)) as.integer(hit[1] - 1) else 0L
  }, 0L)
  a <- list(n_sims = 30L, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6),
            cohort_sizes = rep(3L, 10), start_dose = 1L, n_earlystop = 100L,
            earlystop_regardless = FALSE, extrasafe = FALSE, target = 0.3, cutoff_eli = 0.95,
            offset = 0.05, b_e = as.integer(floor(k * lam[["lambda_e"]] + 1e-10)),
            b_d = as.integer(ceiling(k * lam[["lambda_d"]] - 1e-10)), b_elim = b_elim,
            max_n = 31L, tite_rule = 0L, lambda_e = lam[["lambda_e"]],
            lambda_d = lam[["lambda_d"]], max_pending_frac = 0.5, min_completed = 0L,
            min_followup_frac = 0.5, dlt_window = 28, accrual_dist = 0L, accrual_rate = 0.1,
            dlt_time_dist = 0L, late_dlt_frac = 0.5, weighted_followup = FALSE,
            followup_weights = c(1, 1, 1) / 3, accrual_seed = 20240611)
  ch <- list(...)
  a[names(ch)] <- ch
  a
}
