# uBOIN's decision after a cohort, written once: next_dose() applies it to a running trial and the
# tests' reference model of the simulation calls it, so the comparison of that model with the
# trial engine also proves the rule users call.

# Posterior mean utility of each dose from its counts of the four outcomes (rows of cnt), and the
# same rounded to ten decimals for comparisons.
uboin_utility <- function(cnt, u, m) {
  s <- 0
  for (k in 1:4) s <- s + (cnt[, k] + m) * u[k]
  s / (rowSums(cnt) + 4 * m)
}
uboin_round <- function(x) floor(x * 1e10 + 0.5) / 1e10

# Admissible doses: tried, not eliminated, not too toxic and not futile by the two-way tables.
uboin_admissible <- function(cnt, elim, s) {
  n <- rowSums(cnt)
  n > 0 & !elim & uboin_cell(s$tox_reject, s$N, n, cnt[, 1] + cnt[, 3]) == 0L &
    uboin_cell(s$eff_reject, s$N, n, cnt[, 3] + cnt[, 4]) == 0L
}

# The decision after a cohort at dose d. `cnt` holds the counts of the four outcomes (one row per
# dose), `elim` the doses eliminated so far, `stage2` whether the trial was in stage 2 before
# this cohort, `last` whether this was the last cohort. `s` holds the design's settings: N, the
# tables elim_table, tox_reject, eff_reject, b_e, b_d, and n_cap, n_stage1, utility,
# prior_count. Returns the next dose (NA when the trial ends), the engine's stop code (NA when it
# goes on; 0 after the last cohort), the updated elimination flags and stage, and the branch.
uboin_decide <- function(d, cnt, elim, stage2, last, s) {
  J <- nrow(cnt)
  nj <- rowSums(cnt)
  tj <- cnt[, 1] + cnt[, 3]
  n <- nj[d]
  t <- tj[d]
  res <- function(nxt, code, branch) {
    list(next_dose = as.integer(nxt), stop_code = as.integer(code), eliminated = elim,
         stage2 = stage2, branch = branch)
  }
  if (!stage2 && uboin_cell(s$elim_table, s$N, n, t) == 1L) {
    elim[d:J] <- TRUE
    if (d == 1L) return(res(NA, 2L, "eliminate-stop"))
  }
  if (last) return(res(NA, 0L, "last cohort"))
  M <- max(nj)
  if (M >= s$n_cap) return(res(NA, 1L, "cap"))
  branch <- NA_character_
  if (!stage2) {
    if (t <= s$b_e[n] && d < J && !elim[d + 1L]) {
      d <- d + 1L
      branch <- "stage 1: escalate"
    } else if (t >= s$b_d[n] && d > 1L) {
      d <- d - 1L
      branch <- "stage 1: de-escalate"
    } else {
      branch <- "stage 1: stay"
    }
    if (M >= s$n_stage1) stage2 <- TRUE
  }
  if (stage2) {
    h <- max(which(nj > 0))
    if (h < J && tj[h] <= s$b_e[nj[h]] && !elim[h + 1L]) {
      return(res(h + 1L, NA, "stage 2: explore"))
    }
    adm <- uboin_admissible(cnt, elim, s)
    if (!any(adm)) return(res(NA, 3L, "stage 2: none admissible"))
    u <- uboin_round(uboin_utility(cnt, s$utility, s$prior_count))
    best <- NA_integer_
    for (j in which(adm)) if (is.na(best) || u[j] > u[best]) best <- j
    return(res(best, NA, "stage 2: utility"))
  }
  res(d, NA, branch)
}

# The settings of uboin_decide() from a design, with tables that cover n_max patients at a dose.
uboin_rule_settings <- function(design, n_max = 0L) {
  tab <- design$tables
  if (n_max > tab$n_max) {
    tab <- uboin_tables(design$target, design$min_eff, design$prior_count, design$lambda_e,
                        design$lambda_d, design$cutoff_eli, design$cutoff_tox, design$cutoff_eff,
                        n_max)
  }
  list(N = tab$n_max, elim_table = tab$elim_table, tox_reject = tab$tox_reject,
       eff_reject = tab$eff_reject, b_e = tab$b_e, b_d = tab$b_d, n_cap = design$n_cap,
       n_stage1 = design$n_stage1, utility = design$utility, prior_count = design$prior_count)
}

#' Next dose of a running uBOIN trial
#'
#' Applies the design's rules (see [uboin_design()]) to the outcomes so far,
#' as the trial does after every cohort. In stage 1 (no dose had `n_stage1`
#' patients before the last cohort) the current dose and those above it are
#' eliminated when its DLTs reach BOIN's elimination count (the trial stops
#' if that is the lowest dose), and BOIN's boundaries move the dose. Once a
#' dose has `n_stage1` patients the trial is in stage 2: it explores the next
#' dose above the highest tried one while that dose's DLTs allow escalation,
#' and otherwise treats at the admissible dose with the highest posterior mean
#' utility (the trial stops if none is admissible). The trial stops once a
#' dose has `n_cap` patients or the design's sample size
#' (`n_cohorts * cohort_size`) has been treated (the rule's answer is then
#' kept in `rule`).
#'
#' Whether the last cohort was still in stage 1 is read from the counts: the
#' largest number of patients at a dose before it, the current dose then
#' holding `cohort_size` patients fewer.
#'
#' @param design A `uboin_design`.
#' @param current The dose level the last cohort received.
#' @param n_outcome Matrix of counts with one row per dose and four columns:
#'   patients with DLT and response, response without DLT, DLT without
#'   response, and neither.
#' @param eliminated Logical vector: the doses the trial eliminated before the
#'   last cohort (`NULL`: the elimination rule applied to the final counts of
#'   the doses other than the current one, from the lowest dose upwards).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate" or "stop"), `next_dose` (`NA` when the trial stops),
#'   `reason`, `stage` (1 or 2 after this cohort), and `estimates`, a per-dose
#'   table of counts, rates, posterior mean utility, elimination and
#'   admissibility.
#' @inherit uboin_design references
#' @examples
#' d <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 15, n_stage1 = 9, n_cap = 21)
#' counts <- rbind(c(0, 1, 0, 2), c(1, 1, 0, 1), c(0, 0, 0, 0), c(0, 0, 0, 0))
#' next_dose(d, current = 2, n_outcome = counts)
#' @export
next_dose.uboin_design <- function(design, current, n_outcome, eliminated = NULL, ...) {
  check_dots(...)
  cnt <- uboin_check_counts(n_outcome)
  J <- nrow(cnt)
  current <- check_dose(current, "current", J)
  n <- rowSums(cnt)
  if (n[current] < 1) {
    dw_abort(sprintf("`n_outcome` must count at least one patient at the current dose %d, not 0.",
                     current))
  }
  s <- uboin_rule_settings(design, max(n))
  x_t <- cnt[, 1] + cnt[, 3]
  if (is.null(eliminated)) {
    hit <- n >= 1L & uboin_cell(s$elim_table, s$N, n, x_t) == 1L & seq_len(J) != current
    eliminated <- seq_len(J) >= if (any(hit)) which(hit)[1] else J + 1L
  } else if (!(is.logical(eliminated) && is.null(dim(eliminated)) &&
               length(eliminated) == J && !anyNA(eliminated))) {
    dw_fail("eliminated", sprintf("a logical vector of length %d (one value per dose) without NA",
                                  J), eliminated)
  }
  before <- n
  before[current] <- max(0, n[current] - design$cohort_size)
  stage2 <- max(before) >= design$n_stage1
  planned <- dw_sample_size(design)
  r <- uboin_decide(current, cnt, eliminated, stage2, FALSE, s)
  adm <- uboin_admissible(cnt, r$eliminated, s)
  tried <- n > 0
  est <- data.frame(dose = seq_len(J), n_pts = n, n_tox = x_t, n_eff = cnt[, 1] + cnt[, 2],
                    dlt_rate = ifelse(tried, x_t / pmax(n, 1), NA_real_),
                    response_rate = ifelse(tried, (cnt[, 1] + cnt[, 2]) / pmax(n, 1), NA_real_),
                    utility = uboin_utility(cnt, design$utility, design$prior_count),
                    eliminated = r$eliminated, admissible = adm)
  nx <- r$next_dose
  at <- sprintf("%d DLTs in %d patients at dose %d", x_t[current], n[current], current)
  reason <- switch(r$branch,
    "eliminate-stop" = sprintf("the lowest dose is eliminated as too toxic (%s)", at),
    "cap" = sprintf("a dose has reached n_cap = %d patients", design$n_cap),
    "stage 1: escalate" = sprintf("stage 1: %s <= %d", at, s$b_e[n[current]]),
    "stage 1: de-escalate" = sprintf("stage 1: %s >= %d", at, s$b_d[n[current]]),
    "stage 1: stay" = sprintf("stage 1: %s%s", at, if (r$eliminated[current])
      "; the dose and those above it are eliminated as too toxic" else
        " keeps the dose"),
    "stage 2: explore" = sprintf(paste0("stage 2: dose %d, the highest tried, allows escalation ",
                                        "and dose %d is untried"), nx - 1L, nx),
    "stage 2: none admissible" = "stage 2: no dose is admissible",
    "stage 2: utility" = sprintf("stage 2: dose %d has the highest posterior mean utility among the admissible doses", nx))
  if (r$branch == "stage 1: stay" && r$eliminated[current] && current > 1L) {
    # Elimination of the current dose moves the trial down (BOIN's de-escalation zone).
    nx <- if (is.na(nx) || nx >= current) current - 1L else nx
  }
  decision <- if (is.na(nx)) "stop" else if (nx > current) "escalate" else if (nx < current)
    "de-escalate" else "stay"
  out <- new_dw_next_dose("uBOIN", current, decision, nx, reason, est,
                          stage = if (r$stage2) 2L else 1L, stop_code = r$stop_code)
  dw_stop_at_sample_size(out, sum(n), planned)
}

# Outcome counts of one uBOIN trial: a J x 4 matrix of whole numbers.
uboin_check_counts <- function(n_outcome) {
  ok <- is.numeric(n_outcome) && is.matrix(n_outcome) && ncol(n_outcome) == 4L &&
    nrow(n_outcome) >= 1L && !anyNA(n_outcome) && all(is.finite(n_outcome)) &&
    is_whole(n_outcome) && all(n_outcome >= 0)
  if (!ok) {
    dw_fail("n_outcome", paste("a matrix of whole numbers of at least 0 with one row per dose and",
                               "4 columns (DLT and response, response without DLT, DLT",
                               "without response, neither)"), n_outcome)
  }
  cnt <- matrix(as.integer(round(n_outcome)), nrow(n_outcome), 4L)
  n <- rowSums(cnt)
  if (max(n) > 1000) {
    dw_abort(sprintf("`n_outcome` must count at most 1000 patients at a dose, not %d (dose %d).",
                     max(n), which.max(n)))
  }
  cnt
}
