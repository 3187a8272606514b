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
#' its decisions and eliminations; for uBOIN its stage-1 boundaries,
#' elimination and the admissibility limits of stage 2. The boundaries follow
#' the design's formulas for any number of patients, also beyond the planned
#' sample size (iBOIN's tables stop at the planned size).
#'
#' @param design A design object: from [boin_design()], [iboin_design()],
#'   [gboin_design()], [boin_et_design()], [uboin_design()],
#'   [comb_boin_design()], [waterfall_design()], [backfill_design()] or
#'   [tite_boin_design()] (see [decision_table.tite_boin_design()]).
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
  new_dw_count_table(m, c("escalate_if_tox_le", "deescalate_if_tox_ge", "escalate_if_resp_le",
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
