# decision_table() for the designs whose rules are count boundaries by number of patients: one
# row per number of patients at the current dose (or combination), one column per rule, with a
# print method that lays the table out as protocols show it (rules in rows, patients in columns).

# A decision table from a protocol matrix `m` (rules in rows, numbers of patients in columns):
# the data frame has `n_pts` and one column per rule named by `columns`; the print uses the
# matrix's row labels.
new_dw_count_table <- function(m, columns, design_name, title, note = NULL) {
  n <- as.integer(colnames(m))
  df <- data.frame(n_pts = n, stringsAsFactors = FALSE)
  for (i in seq_len(nrow(m))) df[[columns[i]]] <- unname(m[i, ])
  structure(df, class = c("dw_count_table", "data.frame"), labels = rownames(m),
            design_name = design_name, title = title, note = note)
}

# Subsets of the decision tables: a subset of rows keeps the table's class and the attributes
# its print reads (design name, settings, labels), so that subset() or head() of a table prints
# as the table does; a subset that leaves out columns is a plain data frame.
dw_table_subset <- function(x, out) {
  if (!is.data.frame(out)) return(out)
  if (!all(names(x) %in% names(out))) {
    class(out) <- "data.frame"
    return(out)
  }
  for (a in setdiff(names(attributes(x)), c("names", "row.names", "class"))) {
    attr(out, a) <- attr(x, a)
  }
  out
}

#' @export
`[.dw_count_table` <- function(x, ...) dw_table_subset(x, NextMethod())

#' @export
`[.boin12_rds_table` <- function(x, ...) dw_table_subset(x, NextMethod())

#' @export
`[.dw_decision_table` <- function(x, ...) dw_table_subset(x, NextMethod())

#' @export
`[.et_tite_table` <- function(x, ...) dw_table_subset(x, NextMethod())

#' @export
`[.gboin_et_value_table` <- function(x, ...) dw_table_subset(x, NextMethod())

#' @export
print.dw_count_table <- function(x, ...) {
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  cat(sprintf("%s decision table %s\n", attr(x, "design_name"), attr(x, "title")))
  cat("(NA: the decision is not possible with that many patients)\n")
  if (!is.null(attr(x, "note"))) cat(attr(x, "note"), "\n", sep = "")
  cat("\n")
  m <- t(as.matrix(df[-1]))
  dimnames(m) <- list(attr(x, "labels"), df$n_pts)
  if (is.numeric(m) && any(abs(m - round(m)) > 1e-9, na.rm = TRUE)) {
    m[] <- ifelse(is.na(m), "NA", formatC(m, format = "f", digits = 3))
    print(noquote(m), right = TRUE)
  } else {
    print(m, na.print = "NA")
  }
  invisible(x)
}

# The largest number of patients shown: the argument checked, at least 1.
dt_n_max <- function(n_max, limit = 1000L) check_count(n_max, "n_max", 1, limit)

boin_dt_columns <- c("escalate_if_le", "deescalate_if_ge", "eliminate_if_ge")

# BOIN's count tables for 1..n_max patients (the formulas hold for any n).
boin_tables_to <- function(design, n_max) {
  if (n_max <= length(design$tables$n)) return(design$tables)
  boin_count_tables(design$lambda_e, design$lambda_d, design$target, design$cutoff_eli, n_max)
}

#' Decision table of a design
#'
#' The dose decisions of a design for every number of patients at the current
#' dose (or combination) up to `n_max`, as the table a protocol shows: for
#' BOIN-type designs the DLT counts at which to escalate (\eqn{\le}),
#' de-escalate (\eqn{\ge}) and eliminate (\eqn{\ge}); for gBOIN the same on
#' the summed severity score; for BOIN-ET the toxicity and response counts of
#' its decisions and eliminations (for BOIN-ETC the same along the path of
#' the current subtrial, without futility); for uBOIN its stage-1 boundaries,
#' elimination and the admissibility limits of stage 2. The boundaries follow
#' the design's formulas for any number of patients, also beyond the planned
#' sample size (iBOIN's tables stop at the planned size).
#'
#' @param design A design object: from [boin_design()], [iboin_design()],
#'   [gboin_design()], [boin_et_design()], [boin_etc_design()],
#'   [uboin_design()], [comb_boin_design()], [waterfall_design()] or
#'   [backfill_design()]. Other designs have their own tables:
#'   [decision_table.tite_boin_design()],
#'   [decision_table.tite_boin_et_design()] (also BF-BOIN-ET),
#'   [decision_table.boin12_design()],
#'   [decision_table.comb_boin12_design()] and
#'   [decision_table.gboin_et_design()].
#' @param n_max Largest number of patients shown.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A data frame of class `c("dw_count_table", "data.frame")` with
#'   `n_pts` and one column per rule (`NA` where the decision is not possible
#'   with that many patients); its print lays the rules out in rows.
#' @inherit boin_design references
#' @examples
#' decision_table(boin_design(target = 0.3, n_cohorts = 10), n_max = 12)
#' decision_table(boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10), n_max = 9)
#' @name decision_table_boin
#' @export
decision_table.boin_design <- function(design, n_max = boin_table_width(design), ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max)
  m <- boin_decision_matrix(boin_tables_to(design, n_max), n_max)
  new_dw_count_table(m, boin_dt_columns, design$name,
                     "by number of patients treated at the current dose")
}

#' @rdname decision_table_boin
#' @export
decision_table.backfill_design <- function(design, n_max = boin_table_width(design), ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max)
  m <- boin_decision_matrix(boin_tables_to(design, n_max), n_max)
  new_dw_count_table(m, boin_dt_columns, design$name,
                     "by number of patients with complete data at the current dose")
}

#' @rdname decision_table_boin
#' @export
decision_table.comb_boin_design <- function(design,
                                            n_max = min(max(design$n_earlystop, 3L),
                                                        design$n_cohorts * design$cohort_size),
                                            ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max)
  m <- boin_decision_matrix(boin_tables_to(design, n_max), n_max)
  new_dw_count_table(m, boin_dt_columns, design$name,
                     "by number of patients treated at the current combination")
}

#' @rdname decision_table_boin
#' @export
decision_table.waterfall_design <- function(design,
                                            n_max = min(design$n_earlystop,
                                                        max(design$n_cohorts) *
                                                          design$cohort_size),
                                            ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max)
  m <- boin_decision_matrix(boin_tables_to(design, n_max), n_max)
  new_dw_count_table(m, boin_dt_columns, design$name,
                     "by number of patients treated at the current position of a subtrial")
}

#' @rdname decision_table_boin
#' @export
decision_table.iboin_design <- function(design, n_max = boin_table_width(design), ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max, length(design$tables$n))
  m <- iboin_decision_matrix(design$tables, n_max)
  J <- nrow(design$tables$b_e)
  cols <- c(as.vector(rbind(sprintf("dose%d_escalate_if_le", seq_len(J)),
                            sprintf("dose%d_deescalate_if_ge", seq_len(J)))),
            "eliminate_if_ge")
  new_dw_count_table(m, cols, design$name, "by number of patients treated at the current dose")
}

#' @rdname decision_table_boin
#' @export
decision_table.gboin_design <- function(design, n_max = boin_table_width(design), ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max)
  k <- seq_len(n_max)
  de <- k * design$lambda_d
  if (design$elimination == "posterior") {
    el <- gboin_elimination_scores(design$target, design$cutoff_eli, k)
    el_lab <- "Eliminate if summed score >"
    el_col <- "eliminate_if_gt"
  } else {
    el <- boin_elimination_counts(design$target, design$cutoff_eli, k)
    el[el <= 0L] <- NA_integer_
    el_lab <- "Eliminate if summed score >="
    el_col <- "eliminate_if_ge"
  }
  m <- rbind(k * design$lambda_e, ifelse(de > k, NA_real_, de), as.numeric(el))
  dimnames(m) <- list(c("Escalate if summed score <=", "De-escalate if summed score >=",
                        el_lab), k)
  new_dw_count_table(m, c("escalate_if_le", "deescalate_if_ge", el_col), design$name,
                     "by number of patients treated at the current dose",
                     "(summed score S of those patients, each grade scored by its weight / the largest weight)")
}

#' @rdname decision_table_boin
#' @export
decision_table.boin_et_design <- function(design, n_max = design$tables$table_n_max, ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max, boin_et_table_limit)
  if (n_max > design$tables$table_n_max) design$tables <- boin_et_tables(design, n_max)
  m <- boin_et_decision_matrix(design, seq_len(n_max))
  new_dw_count_table(m, c("escalate_if_tox_le", "escalate_if_resp_le", "deescalate_if_tox_ge",
                          "too_toxic_if_tox_ge", "futile_if_resp_le"), design$name,
                     "by number of patients treated at the current dose",
                     paste("(between the toxicity rows, or with more responses: stay if the",
                           "response rate is above eta_1, else go to the best neighbour)"))
}

#' @rdname decision_table_boin
#' @export
decision_table.uboin_design <- function(design, n_max = min(design$tables$n_max, 24L), ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max)
  if (n_max > design$tables$n_max) {
    design$tables <- uboin_tables(design$target, design$min_eff, design$prior_count,
                                  design$lambda_e, design$lambda_d, design$cutoff_eli,
                                  design$cutoff_tox, design$cutoff_eff, n_max)
  }
  m <- uboin_decision_matrix(design, n_max)
  new_dw_count_table(m, c("escalate_if_le", "deescalate_if_ge", "eliminate_if_ge",
                          "too_toxic_if_ge", "futile_if_resp_le"), design$name,
                     "by number of patients treated at a dose",
                     "(escalation, de-escalation and elimination: stage 1; too toxic and futile: admissibility in stage 2)")
}

#' @rdname decision_table_boin
#' @export
decision_table.boin_etc_design <- function(design, n_max = design$tables$table_n_max, ...) {
  check_dots(...)
  n_max <- dt_n_max(n_max, boin_et_table_limit)
  if (n_max > design$tables$table_n_max) {
    tab <- boin_et_tables(utils::modifyList(unclass(design), list(cutoff_eff = 1)), n_max)
    design$tables <- list(table_n_max = tab$table_n_max, decision = tab$decision,
                          tox_ok = tab$tox_ok, eff_ok = rep(1L, length(tab$tox_ok)))
  }
  # BOIN-ET's rows without the futility rule, which BOIN-ETC does not apply during the trial.
  m <- boin_et_decision_matrix(design, seq_len(n_max))[1:4, , drop = FALSE]
  rownames(m)[4] <- "Exclude (too toxic) if # of toxicities >="
  new_dw_count_table(m, c("escalate_if_tox_le", "escalate_if_resp_le", "deescalate_if_tox_ge",
                          "exclude_if_tox_ge"), design$name,
                     "by number of patients treated at the current combination",
                     paste("(moves go along the current subtrial's path; between the toxicity",
                           "rows, or with more responses: stay if the response rate is above",
                           "eta_1, else go to the best neighbour on the path)"))
}

#' Rank-based desirability table of a combination BOIN12 design
#'
#' The table of [decision_table.boin12_design()] for [comb_boin12_design()]:
#' combination BOIN12 compares combinations by the same desirability
#' \eqn{P(U > u_b \mid n, x_T, x_E)} and judges them by the same
#' admissibility and de-escalation rules, so for every number of patients at
#' a combination (multiples of the cohort size up to `n_max`) and every
#' number of DLTs and responses the table gives the desirability, its
#' rank-based score among the admissible combinations, whether the
#' combination is too toxic or futile and whether its DLT rate calls for
#' de-escalation. When the lowest combination (1, 1) has a toxicity cut-off
#' of its own (`cutoff_tox_lowest`), the column
#' `too_toxic_lowest` applies to it.
#'
#' @param design A `comb_boin12_design`.
#' @inheritParams decision_table.boin12_design
#' @return A data frame of class `c("boin12_rds_table", "data.frame")`; see
#'   [decision_table.boin12_design()].
#' @inherit comb_boin12_design references
#' @examples
#' d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                         n_cohorts = 10)
#' decision_table(d, n_max = 6)
#' @export
decision_table.comb_boin12_design <- function(design, n_max = NULL,
                                              score = c("rank", "percent"), ...) {
  check_dots(...)
  boin12_rds(design, n_max, "combination", score)
}

# ---- Time-to-event designs: decisions by patients, events and the follow-up of the pending ----

# The grid of total follow-up of the pending patients (in windows) a table is shown for.
check_followup_grid <- function(followup_total) {
  if (!(is.numeric(followup_total) && is.null(dim(followup_total)) &&
        length(followup_total) >= 1L && !anyNA(followup_total) &&
        all(is.finite(followup_total)) && all(followup_total >= 0))) {
    dw_fail("followup_total", "a vector of non-negative numbers (total follow-up in windows)",
            followup_total)
  }
  sort(unique(as.numeric(followup_total)))
}

# Every situation at a dose with 1..n_max patients: x events among the patients whose outcome is
# known, c patients pending and the pending patients' total follow-up S in windows (only S < c
# can occur; 0 without pending patients), from the grid.
tite_situations <- function(n_max, grid) {
  rows <- list()
  for (n in seq_len(n_max)) {
    for (c in 0:n) {
      S <- if (c == 0) 0 else grid[grid < c]
      if (!length(S)) next
      rows[[length(rows) + 1L]] <- data.frame(n_pts = n,
                                              n_events = rep(0:(n - c), each = length(S)),
                                              n_pending = c, followup_total = rep(S, n - c + 1))
    }
  }
  out <- do.call(rbind, rows)
  out <- out[order(out$n_pts, out$n_events, out$n_pending, out$followup_total), ]
  rownames(out) <- NULL
  out
}

# Lays a table of situations out as protocols show it: one row per (n, x, c), one column per
# follow-up total, `cell` the text of each situation ("-" where it cannot occur).
print_tite_grid <- function(df, cell, event = "x") {
  grid <- sort(unique(df$followup_total))
  key <- paste(df$n_pts, df$n_events, df$n_pending)
  keys <- unique(key)
  wide <- matrix("-", length(keys), length(grid), dimnames = list(NULL, format(grid)))
  wide[cbind(match(key, keys), match(df$followup_total, grid))] <- cell
  first <- match(keys, key)
  shown <- data.frame(n = df$n_pts[first], x = df$n_events[first], c = df$n_pending[first],
                      wide, check.names = FALSE, stringsAsFactors = FALSE)
  names(shown)[2] <- event
  print(shown, row.names = FALSE)
}

# The elimination rows of a BOIN-ET table for 1..n_max patients, with tables long enough.
et_elimination_rows <- function(design, n_max) {
  if (n_max > design$tables$table_n_max) design$tables <- boin_et_acceptability(design, n_max)
  t <- design$tables$table_n_max + 1L
  m <- vapply(seq_len(n_max), function(n) {
    x <- 0:n
    tox_bad <- design$tables$tox_ok[n * t + x + 1L] != 1L
    eff_bad <- design$tables$eff_ok[n * t + x + 1L] != 1L
    c(if (any(tox_bad)) x[which(tox_bad)[1]] else NA_integer_,
      if (any(eff_bad)) x[max(which(eff_bad))] else NA_integer_)
  }, integer(2))
  dimnames(m) <- list(c("Eliminate (too toxic) if # of toxicities >=",
                        "Eliminate (futile) if # of responses <="), seq_len(n_max))
  m
}

#' Decision tables of the time-to-event BOIN-ET designs
#'
#' The rules of [tite_boin_et_design()] and [bf_boin_et_design()] at the
#' current dose for every situation up to `n_max` patients, as TITE-BOIN's
#' table does ([decision_table.tite_boin_design()]): \eqn{n} patients, \eqn{x}
#' events among the patients whose outcome is known, \eqn{c} patients pending
#' and the total follow-up \eqn{S} of the pending patients in windows (only
#' totals below \eqn{c} can occur). Both designs estimate a rate by the events
#' over the effective sample size, \eqn{\hat p = x / (n - c + S)}, for
#' toxicity over the toxicity window and for efficacy over the efficacy
#' window (Takeda, Morita and Taguri 2020).
#'
#' * TITE-BOIN-ET decides from both estimates, so each situation gives the
#'   zone of \eqn{\hat p} read as a toxicity rate (`tox_zone`: "escalate"
#'   \eqn{\le \lambda_1}, "interval" between, "de-escalate" \eqn{\ge
#'   \lambda_2}) and read as a response rate (`eff_zone`: "low" \eqn{\le
#'   \eta_1}, "high" above); the decision escalates with a toxicity rate in
#'   the escalation zone and a low response rate, stays with a toxicity rate
#'   below \eqn{\lambda_2} and a high response rate, de-escalates with a
#'   toxicity rate at or above \eqn{\lambda_2}, and otherwise compares the
#'   neighbouring doses' efficacy estimates (see [tite_boin_et_design()]). An
#'   estimate is undefined (`NA`) when no outcome is known and nobody has been
#'   followed.
#' * BF-BOIN-ET decides from the toxicity estimate alone (`decision`):
#'   escalate if \eqn{\hat p \le \lambda_1}, de-escalate if \eqn{\hat p >
#'   \lambda_2} (but stay with one toxicity in three patients), stay
#'   otherwise (also when the estimate is undefined).
#'
#' Elimination counts every enrolled patient and the events known so far
#' (pending patients as patients without an event): `too_toxic` reads \eqn{x}
#' as toxicities and `futile` as responses among \eqn{n} patients. The
#' elimination boundaries by \eqn{n} are printed below the table.
#'
#' @param design A `tite_boin_et_design` or a `bf_boin_et_design`.
#' @param n_max Largest number of patients at the dose (at most 100).
#' @param followup_total Grid of total follow-up of the pending patients, in
#'   windows.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A data frame of class `c("et_tite_table", "data.frame")` with
#'   columns `n_pts`, `n_events`, `n_pending`, `followup_total`, `estimate`,
#'   then `tox_zone` and `eff_zone` (TITE-BOIN-ET) or `decision` (BF-BOIN-ET),
#'   and `too_toxic` and `futile`.
#' @references Takeda K, Morita S, Taguri M (2020). TITE-BOIN-ET: Time-to-event
#'   Bayesian optimal interval design to accelerate dose-finding based on both
#'   efficacy and toxicity outcomes. *Pharmaceutical Statistics*, 19(3),
#'   335-349. \doi{10.1002/pst.1995}
#' @examples
#' d <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                          tox_window = 30, eff_window = 60, accrual_rate = 0.2)
#' decision_table(d, n_max = 3, followup_total = c(0, 0.5, 1, 1.5))
#' @export
decision_table.tite_boin_et_design <- function(design,
                                               n_max = min(design$tables$table_n_max, 12L),
                                               followup_total = seq(0, 5, by = 0.5), ...) {
  check_dots(...)
  et_tite_table(design, n_max, followup_total)
}

#' @rdname decision_table.tite_boin_et_design
#' @export
decision_table.bf_boin_et_design <- function(design,
                                             n_max = min(design$n_cohorts * design$cohort_size,
                                                         12L),
                                             followup_total = seq(0, 5, by = 0.5), ...) {
  check_dots(...)
  et_tite_table(design, n_max, followup_total)
}

et_tite_table <- function(design, n_max, followup_total) {
  n_max <- check_count(n_max, "n_max", 1, 100)
  grid <- check_followup_grid(followup_total)
  out <- tite_situations(n_max, grid)
  n <- out$n_pts
  x <- out$n_events
  est <- x / (n - out$n_pending + out$followup_total)
  out$estimate <- ifelse(is.nan(est), NA_real_, est)
  bf <- inherits(design, "bf_boin_et_design")
  if (bf) {
    out$decision <- ifelse(!is.na(est) & est <= design$lambda_1, "escalate",
                           ifelse(!is.na(est) & est > design$lambda_2 & !(x == 1L & n == 3L),
                                  "de-escalate", "stay"))
  } else {
    out$tox_zone <- ifelse(est <= design$lambda_1, "escalate",
                           ifelse(est < design$lambda_2, "interval", "de-escalate"))
    out$eff_zone <- ifelse(est <= design$eta_1, "low", "high")
  }
  out$too_toxic <- !boin_et_tox_ok(design, n, x)
  out$futile <- !boin_et_eff_ok(design, n, x)
  structure(out, class = c("et_tite_table", "data.frame"), design_name = design$name,
            lambda_1 = design$lambda_1, lambda_2 = design$lambda_2, eta_1 = design$eta_1,
            elimination = et_elimination_rows(design, n_max))
}

#' @export
print.et_tite_table <- function(x, ...) {
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  l1 <- attr(x, "lambda_1")
  l2 <- attr(x, "lambda_2")
  cat(sprintf(paste0("%s rules at the current dose by patients (n), events known (x), pending ",
                     "(c)\nand total follow-up of the pending patients in windows (columns); ",
                     "estimate x / (n - c + S)\n"), attr(x, "design_name")))
  if ("decision" %in% names(df)) {
    cat(sprintf(paste0("Toxicity: E escalate (<= lambda_1 = %.4f), D de-escalate (> lambda_2 = ",
                       "%.4f; not with 1 of 3), S stay; - cannot occur\n\n"), l1, l2))
    cell <- c(escalate = "E", stay = "S", `de-escalate` = "D")[df$decision]
    print_tite_grid(df, cell, "y")
  } else {
    cat(sprintf(paste0("Each cell: the estimate as a toxicity rate (E <= lambda_1 = %.4f, I ",
                       "between, D >= lambda_2 = %.4f)\n/ as a response rate (L <= eta_1 = %.4f, ",
                       "H above); ? undefined; - cannot occur.\n"), l1, l2, attr(x, "eta_1")))
    cat(paste0("Escalate with E/L, stay with toxicity E or I and efficacy H, de-escalate with ",
               "D;\notherwise go to the neighbour with the highest efficacy estimate.\n\n"))
    tz <- c(escalate = "E", interval = "I", `de-escalate` = "D")[df$tox_zone]
    ez <- c(low = "L", high = "H")[df$eff_zone]
    print_tite_grid(df, ifelse(is.na(tz), "?", paste0(tz, "/", ez)))
  }
  cat("\nElimination by all patients at the dose and the events known (NA: never)\n")
  print(attr(x, "elimination"), na.print = "NA")
  invisible(x)
}
