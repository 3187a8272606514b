# BOIN with backfill: the dose decision of a running trial and the doses open to backfill
# patients, written once. next_dose() applies them at a calendar time to the trial's patients,
# and the tests' reference model of the trial engine takes every decision from them, so the
# comparison of that model with the engine also proves what users call.
#
# `a` holds the design's settings under the names of the native routine's arguments (see
# backfill_native_args()): tite_mode, target, lambda_e, lambda_d, b_e, b_d, b_elim, extrasafe,
# cutoff_eli, offset, n_earlystop, earlystop_regardless, max_pending_frac, min_completed,
# min_followup_frac, dlt_window, bf_cap, bf_lowest and reconcile_lowest. Doses are 1-based.
# The trial's patients `pt` are per-patient vectors in enrolment order: dose; entry; end, the time
# the DLT outcome is known (the DLT time, or the end of the window without one); dlt (the patient
# has a DLT); bf (a backfill patient); resp (the response time, Inf without one).

# Entry of a count table for n patients (the last one beyond the table, the first for n < 1).
backfill_entry <- function(tab, n) tab[max(1L, min(n, length(tab)))]

# Per-dose summaries at time `now`: patients n, patients whose DLT outcome is known (done), DLTs
# among them, pending patients and their follow-up in windows (summed in enrolment order), and
# backfill patients.
backfill_collect <- function(pt, now, J, W) {
  d <- pt$dose
  known <- now >= pt$end
  n <- tabulate(d, J)
  done <- tabulate(d[known], J)
  fu <- numeric(J)
  for (p in which(!known)) fu[d[p]] <- fu[d[p]] + (now - pt$entry[p])
  list(n = n, done = done, dlt = tabulate(d[known & pt$dlt], J), pend = n - done, fu = fu / W,
       nbf = tabulate(d[pt$bf], J))
}

# Time-to-event rule: the DLTs expected at dose i, those observed plus the pending patients
# counted as DLTs in proportion to the unexpired share of their windows, at the odds of the
# dose's posterior mean rate (target/2 + y) / (done + 1).
backfill_expected_dlt <- function(a, S, i) {
  ph <- (a$target / 2 + S$dlt[i]) / (S$done[i] + 1)
  (S$pend[i] - S$fu[i]) * ph / (1 - ph) + S$dlt[i]
}

# DLT rate of dose i (with at least one patient) by the design's rule: the expected DLTs over
# the patients (time-to-event rule), or the observed rate of the completed patients (NA without
# any).
backfill_rate <- function(a, S, i) {
  if (a$tite_mode == 1) return(backfill_expected_dlt(a, S, i) / S$n[i])
  if (S$done[i] < 1) NA_real_ else S$dlt[i] / S$done[i]
}

# BOIN zone of the pooled data of doses first..last: 0 escalation, 1 stay, 2 de-escalation,
# -1 no data. Time-to-event rule: the expected DLTs over all patients against lambda_e and
# lambda_d; completed outcomes: the count tables at the pooled number of completed patients.
backfill_zone <- function(a, S, first, last) {
  if (a$tite_mode == 1) {
    total <- 0
    N <- 0L
    for (i in first:last) {
      if (S$n[i] > 0) {
        total <- total + backfill_expected_dlt(a, S, i)
        N <- N + S$n[i]
      }
    }
    if (N == 0L) return(-1L)
    rate <- total / N
    return(if (rate <= a$lambda_e) 0L else if (rate > a$lambda_d) 2L else 1L)
  }
  m <- sum(S$done[first:last])
  y <- sum(S$dlt[first:last])
  if (m == 0) return(-1L)
  if (y <= backfill_entry(a$b_e, m)) 0L else if (y < backfill_entry(a$b_d, m)) 1L else 2L
}

# Whether the data of dose i alone lie above the escalation zone and in the de-escalation zone
# (with `escalating`, above the escalation zone suffices).
backfill_too_toxic <- function(a, S, i, escalating) {
  if (a$tite_mode == 1) {
    r <- backfill_expected_dlt(a, S, i) / S$n[i]
    return(r > a$lambda_e && (r > a$lambda_d || escalating))
  }
  m <- S$done[i]
  m >= 1 && S$dlt[i] > backfill_entry(a$b_e, m) &&
    (S$dlt[i] >= backfill_entry(a$b_d, m) || escalating)
}

# Reconciles the dose-finding decision D (0 escalate, 1 stay, 2 de-escalate) at dose c with the
# backfilled doses below it: a backfilled dose whose own data conflict with D (the highest such,
# or the lowest with reconcile_lowest = 1) is pooled with the doses up to c, the pooled zone
# replaces D, and a de-escalation goes to the highest dose whose data pooled with that dose's are
# not in the de-escalation zone. Returns the decision, the dose to de-escalate to (-1: one dose
# down), the conflicting dose `from` (NA for none) and the pooled zone.
backfill_reconcile <- function(a, S, c, D) {
  none <- list(D = D, v = -1L, from = NA_integer_, zone = NA_integer_)
  if (c <= 1L) return(none)
  conflict <- integer(0)
  for (i in seq_len(c - 1L)) {
    if (S$nbf[i] >= 1 && backfill_too_toxic(a, S, i, D == 0L)) conflict <- c(conflict, i)
  }
  if (!length(conflict)) return(none)
  b <- if (a$reconcile_lowest == 1) min(conflict) else max(conflict)
  z <- backfill_zone(a, S, b, c)
  if (z == 0L || z == 1L) return(list(D = z, v = -1L, from = b, zone = z))
  for (dd in (c - 1L):b) {
    if (backfill_zone(a, S, b, dd) != 2L) return(list(D = 2L, v = dd, from = b, zone = z))
  }
  list(D = 2L, v = max(b - 1L, 1L), from = b, zone = z)
}

# The doses open to a patient arriving at time `now` while dose finding at dose c waits: below
# c, at or above the lowest dose with a response observed by now, below the first dose whose own
# data and whose data pooled with the next dose's are in the de-escalation zone, not eliminated,
# and with fewer than bf_cap patients. Returns the open doses (logical), the dose a patient goes
# to (the highest or, with bf_lowest, the lowest open dose; NA for none), the lowest responding
# dose (NA for none) and the first too toxic dose (NA for none).
backfill_open_doses <- function(a, S, pt, now, c, elim) {
  J <- length(S$n)
  responded <- pt$dose[pt$resp <= now]
  low <- if (length(responded)) min(responded) else NA_integer_
  toxic <- NA_integer_
  for (i in seq_len(c - 1L)) {
    if (S$n[i] >= 1 && backfill_too_toxic(a, S, i, FALSE) && backfill_zone(a, S, i, i + 1L) == 2L) {
      toxic <- i
      break
    }
  }
  open <- logical(J)
  if (c > 1L && !is.na(low) && low < c) {
    upper <- if (is.na(toxic)) c else toxic
    if (low < upper) {
      j <- low:(upper - 1L)
      open[j] <- !elim[j] & S$n[j] < a$bf_cap
    }
  }
  to <- if (!any(open)) NA_integer_ else if (a$bf_lowest != 0) min(which(open)) else
    max(which(open))
  list(open = open, dose = to, lowest_response = as.integer(low), too_toxic = toxic)
}

# The dose decision before the next dose-finding cohort, at time `now`, with the trial at dose d:
# `last_cohort` marks the patients of the cohort just treated, `elim` the doses eliminated so far.
# Returns the summaries `S`, the updated eliminations, the action ("stop", "wait" or "move"), the
# stop code (0 lowest dose eliminated, 1 extra safety rule, 2 early stopping), why the trial
# waits ("cohort": the completed-outcome rule waits for the whole last cohort; "rule": the
# time-to-event rule suspends), the dose rule's code before (`rule_code`) and after
# reconciliation (`code`; 0 escalate, 1 stay, 2 de-escalate, 3 wait), the reconciliation, the
# next dose, how many eliminations fired and, while waiting, the doses open to backfill patients.
backfill_decide <- function(a, pt, now, d, last_cohort, elim) {
  J <- length(elim)
  tite <- a$tite_mode == 1
  S <- backfill_collect(pt, now, J, a$dlt_window)
  out <- list(S = S, eliminated = elim, action = "move", stop_code = NA_integer_,
              wait = NA_character_, rule_code = NA_integer_, code = NA_integer_,
              reconcile = NULL, next_dose = NA_integer_, eliminations = 0L, backfill = NULL)
  halt <- function(code) {
    out$eliminated <- elim
    out$action <- "stop"
    out$stop_code <- code
    out
  }
  D <- -1L
  if (!tite && any(last_cohort & now < pt$end)) {
    D <- 3L
    out$wait <- "cohort"
  } else {
    cnt <- if (tite) S$n else S$done
    y <- S$dlt[d]
    if (cnt[d] >= 1) {
      e <- backfill_entry(a$b_elim, cnt[d])
      if (e > 0 && y >= e) {
        elim[d:J] <- TRUE
        out$eliminations <- out$eliminations + 1L
        if (d == 1L) return(halt(0L))
      } else if (e > 0 && a$extrasafe && cnt[d] > 2 && d == 1L &&
                 1 - stats::pbeta(a$target, y + 1, cnt[d] - y + 1) > a$cutoff_eli - a$offset) {
        return(halt(1L))
      }
    }
    for (j in seq_len(J)) {
      if (cnt[j] < 1) next
      e <- backfill_entry(a$b_elim, cnt[j])
      if (e > 0 && S$dlt[j] >= e) {
        elim[j:J] <- TRUE
        out$eliminations <- out$eliminations + 1L
        break
      }
    }
    if (elim[1]) return(halt(0L))
    if (!elim[d]) {
      if (!tite) {
        m <- S$done[d]
        D <- if (y <= backfill_entry(a$b_e, m)) 0L else if (y >= backfill_entry(a$b_d, m)) 2L
             else 1L
      } else {
        # TITE-BOIN's rule with its boundary form; the follow-up requirement is met once every
        # pending patient at d has been followed for min_followup_frac of the window.
        pending <- pt$dose == d & now < pt$end
        ready <- if (any(pending)) {
          max(pt$entry[pending]) + a$min_followup_frac * a$dlt_window
        } else {
          -Inf
        }
        n <- S$n[d]
        reach <- function(tab) tab[pmin(seq_len(max(n, length(tab))), length(tab))]
        D <- tite_decision_cpp(n, y, S$pend[d], S$fu[d], if (now >= ready) Inf else -Inf, 0L,
                               a$target, a$lambda_e, a$lambda_d, a$max_pending_frac,
                               a$min_completed, 0, reach(a$b_e), reach(a$b_d), reach(a$b_elim))
        if (D == 3L) out$wait <- "rule"
      }
      out$rule_code <- D
      if (D != 3L) {
        out$reconcile <- backfill_reconcile(a, S, d, D)
        D <- out$reconcile$D
      }
    }
    if (S$n[d] >= a$n_earlystop &&
        (a$earlystop_regardless || D == 1L || (D == 2L && d == 1L) ||
         (D == 0L && (d == J || elim[d + 1L])))) {
      return(halt(2L))
    }
  }
  out$eliminated <- elim
  out$code <- D
  if (D == 3L) {
    out$action <- "wait"
    out$backfill <- backfill_open_doses(a, S, pt, now, d, elim)
    return(out)
  }
  out$next_dose <- if (elim[d]) {
    min(which(elim)) - 1L
  } else if (D == 0L) {
    if (d < J && !elim[d + 1L]) d + 1L else d
  } else if (D == 2L) {
    if (out$reconcile$v >= 1L) out$reconcile$v else max(d - 1L, 1L)
  } else {
    d
  }
  out
}

#' Next dose of a running BOIN trial with backfill
#'
#' Applies the design's rules (see [backfill_design()]) at calendar time
#' `now` to the trial's patients, dose-finding and backfill, exactly as the
#' trial engine does before each dose-finding cohort: with decisions on
#' completed outcomes (the default) the decision waits until every patient of
#' the last cohort has completed the DLT window; then elimination (and the
#' extra safety rule at the lowest dose), the dose decision at the current
#' dose (BOIN's count tables on the completed patients, or TITE-BOIN's rule
#' with the follow-up of the pending patients), its reconciliation with the
#' data of the backfilled doses below, early stopping at `n_earlystop`
#' patients, and the move. While the decision waits, it gives the doses open
#' to backfill patients now and the dose an arriving patient receives (or that
#' the patient is turned away).
#'
#' A patient's DLT outcome is known once a DLT has been observed or once the
#' patient has been followed for the whole DLT window without one; until then
#' the patient is pending. A dose opens for backfill only at or above the
#' lowest dose with an observed response. The current dose is the dose of the
#' last dose-finding cohort: the dose-finding patients (`backfill` FALSE) form
#' cohorts of `cohort_size` in order of enrolment.
#'
#' The answer is the rule's for any data given; once the design's sample size
#' of dose-finding patients is reached the answer says so (by the design the
#' trial then ends and [select_mtd()] gives the MTD).
#'
#' @param design A `backfill_design`.
#' @param n_doses Number of dose levels of the trial.
#' @param now Calendar time of the decision, in the time unit of the windows.
#' @param dose Dose level of each enrolled patient, dose-finding and backfill.
#' @param entry Enrolment time of each patient (at most `now`).
#' @param backfill For each patient, whether the patient was enrolled as a
#'   backfill patient.
#' @param dlt_time Time at which each patient's DLT was observed, `NA` if none
#'   has been; between the patient's entry and `now`, inside the DLT window.
#' @param resp_time Time at which each patient's response was observed, `NA`
#'   if none has been; inside the response window.
#' @param eliminated Logical vector of the doses eliminated so far (the
#'   `eliminated` element of the previous decision). `NULL` takes them from the
#'   data now: the first dose whose DLTs reach the elimination boundary (among
#'   all its patients under the time-to-event rule, among those with complete
#'   data otherwise) and every dose above it.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("backfill_next_dose", "dw_next_dose")`:
#'   `decision` ("escalate", "stay", "de-escalate", "wait" or "stop"),
#'   `next_dose` (`NA` when the trial waits or stops), `current`, `now`,
#'   `reason`, `stop_code` (of [simulate_oc.backfill_design()]),
#'   `rule_decision` (the dose rule's own decision before the reconciliation
#'   with backfilled doses), `reconciled_from` (the backfilled dose whose data changed it),
#'   `backfill_dose` (the dose a backfill patient receives: while the
#'   decision waits, a patient arriving now; after a move, while the next
#'   cohort is followed at the new dose, as the data stand now; `NA` for
#'   none), `arrival` (the same in words), `eliminated`, `sample_size_reached`,
#'   and `estimates`, a per-dose table of patients, backfill patients, patients
#'   with complete data, DLTs observed, pending patients and their follow-up
#'   (in windows), the DLT rate by the design's rule (the expected DLTs over
#'   the patients under the time-to-event rule, the observed rate of the
#'   patients with complete data otherwise), responses observed, eliminations
#'   and the doses open to backfill patients (in the sense of
#'   `backfill_dose`).
#' @inherit backfill_design references
#' @examples
#' d <- backfill_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                      dlt_window = 1, accrual_rate = 2)
#' # Two cohorts done at doses 1 and 2; the cohort at dose 2 is still being followed.
#' next_dose(d, n_doses = 4, now = 2.6,
#'           dose = c(1, 1, 1, 2, 2, 2), entry = c(0, 0.4, 0.9, 1.9, 2.2, 2.5),
#'           backfill = rep(FALSE, 6), dlt_time = rep(NA, 6),
#'           resp_time = c(0.8, NA, NA, NA, NA, NA))
#' @export
next_dose.backfill_design <- function(design, n_doses, now, dose, entry, backfill, dlt_time,
                                      resp_time, eliminated = NULL, ...) {
  check_dots(...)
  J <- check_count(n_doses, "n_doses", 1, 1000)
  check_number(now, "now")
  if (!(is.numeric(dose) && is.null(dim(dose)) && length(dose) >= 1L && !anyNA(dose) &&
        is_whole(dose))) {
    dw_fail("dose", "a vector of dose levels, one per enrolled patient", dose)
  }
  bad <- which(dose < 1 | dose > J)
  if (length(bad)) {
    dw_abort(sprintf("`dose[%d]` must be a dose level from 1 to %d (`n_doses`), not %s.",
                     bad[1], J, format(dose[bad[1]])))
  }
  dose <- as.integer(round(dose))
  P <- length(dose)
  if (!(is.numeric(entry) && is.null(dim(entry)) && length(entry) == P && !anyNA(entry) &&
        all(is.finite(entry)))) {
    dw_fail("entry", sprintf("a vector of %d finite enrolment times, one per patient", P), entry)
  }
  bad <- which(entry > now)
  if (length(bad)) {
    dw_abort(sprintf("`entry[%d]` (%s) is after `now` (%s): the patient is not enrolled yet.",
                     bad[1], format(entry[bad[1]]), format(now)))
  }
  if (!(is.logical(backfill) && is.null(dim(backfill)) && length(backfill) == P &&
        !anyNA(backfill))) {
    dw_fail("backfill", sprintf(paste0("a logical vector of %d values (TRUE for a backfill ",
                                       "patient), one per patient"), P), backfill)
  }
  W <- design$dlt_window
  dlt_time <- et_check_event_times(dlt_time, "dlt_time", entry, now, W, "dlt_window")
  resp_time <- et_check_event_times(resp_time, "resp_time", entry, now, design$resp_window,
                                    "resp_window")
  if (!is.null(eliminated)) {
    if (!(is.logical(eliminated) && is.null(dim(eliminated)) && length(eliminated) == J &&
          !anyNA(eliminated))) {
      dw_fail("eliminated", sprintf("NULL or a logical vector of length %d (one per dose)", J),
              eliminated)
    }
    if (any(eliminated) && !all(eliminated[min(which(eliminated)):J])) {
      dw_abort(sprintf(paste0("`eliminated` must mark every dose above an eliminated one (the ",
                              "design eliminates a dose with the doses above it); dose %d is ",
                              "eliminated but dose %d is not."), min(which(eliminated)),
                       min(which(eliminated)) - 1L + which(!eliminated[min(which(eliminated)):J])[1]))
    }
  }

  # Patients in order of enrolment; the dose-finding ones form cohorts of cohort_size.
  o <- order(entry)
  pt <- list(dose = dose[o], entry = as.numeric(entry[o]),
             end = ifelse(is.na(dlt_time), entry + W, dlt_time)[o],
             dlt = !is.na(dlt_time)[o], bf = backfill[o],
             resp = ifelse(is.na(resp_time), Inf, resp_time)[o])
  df <- which(!pt$bf)
  n_df <- length(df)
  if (n_df == 0L) {
    dw_abort("`backfill` must leave at least one dose-finding patient: dose finding decides after its cohorts.")
  }
  cs <- design$cohort_size
  planned <- dw_sample_size(design)
  k <- (n_df - 1L) %% cs + 1L
  last <- df[(n_df - k + 1L):n_df]
  if (k < cs && n_df < planned) {
    dw_abort(sprintf(paste0("The last dose-finding cohort is incomplete (%d of %d patients): the ",
                            "design decides after whole cohorts, so its remaining %d patient(s) ",
                            "are treated at dose %d first."), k, cs, cs - k, pt$dose[last[k]]))
  }
  current <- pt$dose[last[1]]
  if (any(pt$dose[last] != current)) {
    dw_abort(sprintf(paste0("The last dose-finding cohort (the last %d patients with `backfill` ",
                            "FALSE) must have been treated at one dose, not at doses %s."), k,
                     paste(unique(pt$dose[last]), collapse = ", ")))
  }
  # Count tables for every count the rules can meet: up to all patients pooled.
  a <- backfill_native_args(design, J)
  if (length(a$b_e) < P) {
    a[c("b_e", "b_d", "b_elim")] <- boin_tables_to(design, P)[c("b_e", "b_d", "b_elim")]
  }
  if (is.null(eliminated)) {
    S0 <- backfill_collect(pt, now, J, W)
    cnt <- if (a$tite_mode == 1) S0$n else S0$done
    hit <- vapply(seq_len(J), function(j) {
      cnt[j] >= 1 && backfill_entry(a$b_elim, cnt[j]) > 0 &&
        S0$dlt[j] >= backfill_entry(a$b_elim, cnt[j])
    }, TRUE)
    eliminated <- seq_len(J) >= if (any(hit)) which(hit)[1] else J + 1L
  }
  r <- backfill_decide(a, pt, now, current, seq_along(pt$dose) %in% last, eliminated)
  backfill_answer(design, a, r, pt, now, current, last, n_df, planned)
}

# The next_dose() answer from the rule's result.
backfill_answer <- function(design, a, r, pt, now, d, last, n_df, planned) {
  S <- r$S
  J <- length(S$n)
  tite <- a$tite_mode == 1
  rate <- vapply(seq_len(J), function(i) if (S$n[i] > 0) backfill_rate(a, S, i) else NA_real_, 0)
  # Doses open to backfill patients: while dose finding waits at the current dose; after a move,
  # those open now for the wait that follows the next cohort at the new dose.
  open <- if (r$action == "wait") {
    r$backfill
  } else if (r$action == "move") {
    backfill_open_doses(a, S, pt, now, r$next_dose, r$eliminated)
  } else {
    list(open = logical(J), dose = NA_integer_)
  }
  est <- data.frame(dose = seq_len(J), n_pts = S$n, n_backfill = S$nbf, n_complete = S$done,
                    n_dlt = S$dlt, n_pending = S$pend, followup = S$fu, dlt_rate = rate,
                    n_resp = tabulate(pt$dose[pt$resp <= now], J),
                    eliminated = r$eliminated, open_for_backfill = open$open)
  seen <- if (tite) {
    sprintf("%d DLT(s) seen in %d patients at dose %d, %d pending (follow-up %.2f windows)",
            S$dlt[d], S$n[d], d, S$pend[d], S$fu[d])
  } else {
    sprintf("%d DLT(s) in %d patients with complete data at dose %d", S$dlt[d], S$done[d], d)
  }
  words <- c("escalate", "stay", "de-escalate")
  rule <- if (is.na(r$rule_code) || r$rule_code > 2L) NA_character_ else words[r$rule_code + 1L]
  reason <- NULL
  decision <- NULL
  nd <- NA_integer_
  if (r$action == "stop") {
    decision <- "stop"
    reason <- switch(as.character(r$stop_code),
      "0" = {
        m <- if (tite) S$n[1] else S$done[1]
        sprintf(paste0("dose 1 and every dose above it are eliminated: %d DLT(s) in %d patients%s ",
                       "at dose 1 reach the elimination boundary"), S$dlt[1], m,
                if (tite) "" else " with complete data")
      },
      "1" = sprintf("the lowest dose is too toxic by the extra safety rule (%s)", seen),
      "2" = sprintf(paste0("%d patients have been treated at dose %d, reaching n_earlystop = %d%s ",
                           "(%s)"), S$n[d], d, design$n_earlystop,
                    if (design$earlystop_regardless) "" else
                      " and the rule would keep the trial at this dose", seen))
  } else if (r$action == "wait") {
    decision <- "wait"
    if (identical(r$wait, "cohort")) {
      ends <- pt$end[last][now < pt$end[last]]
      reason <- sprintf(paste0("decisions on completed outcomes wait for the whole last cohort: ",
                               "%d of its %d patients are still within the DLT window (the last ",
                               "completes it at time %s)"), length(ends), length(last),
                        format(max(ends)))
    } else {
      s <- design
      reason <- paste0(seen, ": ", if (S$pend[d] / S$n[d] > s$max_pending_frac) {
        sprintf("more than %s%% of the patients are pending", format(100 * s$max_pending_frac))
      } else if (S$done[d] < s$min_completed) {
        sprintf("escalation waits until %d patients have complete data (%d so far)",
                s$min_completed, S$done[d])
      } else {
        sprintf(paste0("escalation waits until every pending patient has been followed for %s ",
                       "of the window"), format(s$min_followup_frac))
      })
    }
  } else {
    nd <- r$next_dose
    decision <- if (nd > d) "escalate" else if (nd < d) "de-escalate" else "stay"
    if (r$eliminated[d]) {
      reason <- sprintf("dose %d and above are eliminated (%s): go to dose %d",
                        min(which(r$eliminated)), seen, nd)
    } else {
      reason <- if (tite) sprintf("%s: %s", seen, rule) else {
        m <- S$done[d]
        sprintf("%s (escalate if <= %d, de-escalate if >= %d): %s", seen,
                backfill_entry(a$b_e, m), backfill_entry(a$b_d, m), rule)
      }
      rc <- r$reconcile
      if (!is.na(rc$from)) {
        zone <- c("escalation", "stay", "de-escalation")[rc$zone + 1L]
        reason <- sprintf(paste0("%s; but the data of backfilled dose %d conflict with it, and ",
                                 "doses %d to %d pooled are in the %s zone: %s"), reason, rc$from,
                          rc$from, d, zone, words[r$code + 1L])
      }
      if (r$code == 0L && nd == d) {
        reason <- paste0(reason, if (d == J) "; this is the highest dose" else
          sprintf("; dose %d is eliminated", d + 1L))
      } else if (r$code == 2L && d == 1L) {
        reason <- paste0(reason, "; this is the lowest dose")
      }
    }
  }
  arrival <- if (decision == "stop") {
    NA_character_
  } else if (decision != "wait") {
    sprintf("while the next cohort at dose %d is followed, %s", nd, if (is.na(open$dose)) {
      "no dose is open to backfill patients as of now"
    } else {
      sprintf("backfill patients go to dose %d as of now (the %s open dose)", open$dose,
              design$bf_dose)
    })
  } else if (!is.na(open$dose)) {
    sprintf("a patient arriving now is backfilled to dose %d (the %s open dose)", open$dose,
            design$bf_dose)
  } else if (design$turn_away) {
    "a patient arriving now is turned away: no dose is open to backfill patients"
  } else {
    "a patient arriving now is not enrolled: no dose is open to backfill patients"
  }
  out <- new_dw_next_dose("BOIN with backfill", d, decision, nd, reason, est, now = now,
                          stop_code = r$stop_code, rule_decision = rule,
                          reconciled_from = if (is.null(r$reconcile)) NA_integer_ else
                            r$reconcile$from,
                          backfill_dose = open$dose,
                          arrival = arrival, eliminated = r$eliminated,
                          class = "backfill_next_dose")
  dw_mark_sample_size(out, n_df, planned, who = "dose-finding patients")
}

#' @export
print.backfill_next_dose <- function(x, digits = 3, ...) {
  cat(sprintf("%s decision at time %s, after the cohort at dose %d: %s", x$design_name,
              format(x$now), x$current, toupper(x$decision)))
  if (!is.na(x$next_dose)) cat(sprintf(" (next cohort at dose %d)", x$next_dose))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.na(x$arrival)) {
    cat(sprintf("Backfill: %s\n", x$arrival))
  }
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  cat("\n")
  dw_print_table(x$estimates, digits)
  invisible(x)
}
