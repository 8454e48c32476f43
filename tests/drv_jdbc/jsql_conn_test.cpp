/*
 * placeholder
 */
